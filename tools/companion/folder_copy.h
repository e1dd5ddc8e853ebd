// Whole folders on a stick mounted on the PC: read, compared and copied without ever following
// a link or waiting on a FIFO, and a copy that takes its name only once every byte of it is on
// the stick, with one rename that never replaces.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_fd.h"
#include "memory_stick.h"

namespace quern::companion {

// What a folder holds, all the way down.
struct FolderSummary {
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::time_t newest = 0;  // the latest change of a file or folder in it
};

// The entry of the stick folder `folder` that FAT takes for `name` (it finds names in any letter
// case), as the PC spells it: the exact spelling first; none when the folder has no such entry.
std::optional<std::string> spelledOnStick(const sim::MemoryStick& stick, std::string_view folder,
                                          std::string_view name);

// "1.2 MB", "800.0 KB", "12 bytes".
std::string bytesText(uint64_t bytes);

// The folder at stick path `folder` ("ms0:/PSP/SAVEDATA/ARK_01234"). Throws std::runtime_error
// naming the entry when the folder, or anything in it, is not a plain file or folder (a link, a
// FIFO, a device) or cannot be read.
FolderSummary summarizeFolder(const sim::MemoryStick& stick, std::string_view folder);

// True when the two folders hold the same names (in any letter case, as FAT compares them) with
// the same bytes. Throws as summarizeFolder does.
bool sameFolderContent(const sim::MemoryStick& stick, std::string_view a, std::string_view b);

// Copies the folder at stick path `from` into the folder at stick path `into`, as `name`: into a
// temporary folder made there exclusively (".NAME.<n>.quern-new"), every file flushed, then one
// rename that never replaces. On any failure nothing of the copy is left and std::runtime_error
// names the file and what is wrong; `name` existing already is such a failure. `beforePlacing`
// runs just before the rename (for tests).
FolderSummary copyFolder(const sim::MemoryStick& stick, std::string_view from,
                         std::string_view into, const std::string& name,
                         const std::function<void()>& beforePlacing = {});

// A folder being made under a temporary name in the folder open as `parentFd`
// (".NAME.<n>.quern-new", made exclusively), filled through fd(), and given its name by place()
// with one rename that never replaces. Destroyed unplaced, it is removed with everything in it.
class FolderDraft {
  public:
    // `shownAs` names the folder to be made in messages. Throws std::runtime_error when no
    // temporary folder can be made.
    FolderDraft(const sim::MemoryStick& stick, int parentFd, std::string name, std::string shownAs);
    ~FolderDraft();
    FolderDraft(const FolderDraft&) = delete;
    FolderDraft& operator=(const FolderDraft&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& temporaryName() const { return temporary_; }
    // Flushes the folder, renames it to its name and flushes the parent. Throws naming the folder
    // when the name is taken ("exists already") or the rename fails; then it stays a draft.
    void place();

  private:
    const sim::MemoryStick& stick_;
    int parentFd_;
    std::string name_;
    std::string shownAs_;
    std::string temporary_;
    sim::HostFd fd_;
    bool placed_ = false;
};

// One entry met by walkFolder: its path below the walked folder ("GAME/DATA.BIN"), what it is,
// and, for a file, a descriptor open for reading (the very file looked at, never a link).
struct WalkedEntry {
    std::string path;
    sim::port::Status status;
    int fd = -1;
};
// Calls `visit` for every folder (before what it holds) and file below the folder at stick path
// `folder`, names in the order FAT compares them. Throws as summarizeFolder does.
void walkFolder(const sim::MemoryStick& stick, std::string_view folder,
                const std::function<void(const WalkedEntry&)>& visit);

// Moves the folder at stick path `folder` out of sight, whole: renamed, without replacing, to
// ".NAME.<n>.quern-deleting" in the folder at stick path `into` (made when missing; the folder's
// own when empty), both folders flushed. Its new stick path. Throws naming the folder when it is
// not a folder or cannot be moved.
std::string setAside(const sim::MemoryStick& stick, std::string_view folder,
                     std::string_view into = {});
// Removes a folder that setAside moved, with everything in it, no link followed.
void removeSetAside(const sim::MemoryStick& stick, std::string_view path);
// Removes the folder at stick path `folder` so that no half of it is ever seen under its name:
// set aside beside itself first, then removed. Once set aside, what cannot be removed stays
// under the temporary name. `afterSetAside` runs between the two (for tests).
void removeFolder(const sim::MemoryStick& stick, std::string_view folder,
                  const std::function<void()>& afterSetAside = {});
// Removes what removals cut short (by a kill or a pulled cable) left in the folder at stick path
// `folder`: the ".NAME.<n>.quern-deleting" folders. The names removed.
std::vector<std::string> finishRemovals(const sim::MemoryStick& stick, std::string_view folder);

// The unfinished copies and removals (".NAME.<n>.quern-new", ".NAME.<n>.quern-deleting") that
// commands cut short by a kill or a pulled cable left where this program makes them: in the
// stick's root, its folders and theirs (profiles, the saves and firmware copies in them, plug-in
// lists, backups), and the PSP emulator's plug-in folders. Stick paths ("PSP/.SAVEDATA_4.7.quern-
// new"); never reached through a link. Only meaningful while no command works on the stick.
std::vector<std::string> findLeftovers(const sim::MemoryStick& stick);
// Removes what findLeftovers finds, files and folders with everything in them, no link followed;
// call it holding the stick's lock. The stick paths removed; what could not be removed stays.
std::vector<std::string> removeLeftovers(const sim::MemoryStick& stick);

// The stick's folder at stick path `path` ("ms0:/QUERN_BACKUPS"), made (one level) when it is
// missing; never reached through a link. Throws naming it when it cannot be opened or made.
sim::HostFd openOrMakeFolder(const sim::MemoryStick& stick, std::string_view path);

// Up to `size` bytes; fewer only at the end of the file. Retries on EINTR; throws naming `where`.
size_t readFully(int fd, char* buffer, size_t size, const std::string& where);
// Every byte, retrying on EINTR; throws naming `where`.
void writeFully(int fd, const char* bytes, size_t size, const std::string& where);

// Moves the folder at stick path `folder` to stick path `to` (any other folder of the stick, made
// when missing), with one rename that never replaces, and flushes both folders. Throws naming
// the folder when it cannot.
void moveFolder(const sim::MemoryStick& stick, std::string_view folder, std::string_view to);

}  // namespace quern::companion
