// The Memory Stick: ms0:/ over a folder of the PC, behaving as the FAT-formatted stick does.
// Names compare without letter case and keep the case they were made with; a rename never
// replaces or merges an existing entry and, as the console's, renames within the source's own
// folder, ignoring the folder part of the new name; no path reaches outside the folder. Every path
// is walked afresh from a descriptor of the stick's folder, one name at a time, never following a
// symbolic link (FAT has none), so nothing done to the folders meanwhile can lead outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stick_port.h"
#include "system_operations.h"

namespace sim {

class MemoryStick {
  public:
    // The device prefix every path of the stick starts with.
    static constexpr std::string_view DEVICE = "ms0:";

    // How a listing orders the entries after "." and "..": by name, byte for byte (the same on
    // every PC, for tests), or as the folder stores them (on a real stick mounted on a PC, the
    // order in which the console lists them too).
    enum class ListingOrder { ByName, AsStored };

    // Throws std::runtime_error naming `root` when it cannot be opened as a folder.
    explicit MemoryStick(std::filesystem::path root, ListingOrder order = ListingOrder::ByName);
    ~MemoryStick();
    MemoryStick(const MemoryStick&) = delete;
    MemoryStick& operator=(const MemoryStick&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The descriptor of the stick's folder, open for as long as the stick.
    int rootDescriptor() const { return rootFd_; }

    // How FAT compares names: ASCII letters without case, every other byte as it is.
    static bool sameNameIgnoringCase(std::string_view a, std::string_view b);

    // The host path of an existing entry named by a stick path, found without letter case;
    // none when it does not exist, passes through a symbolic link, or the path is refused.
    std::optional<std::filesystem::path> resolve(std::string_view stickPath) const;

    // The operations behind the system calls; each returns what the console's would, and none
    // ever throws.
    int open(std::string_view path, int flags);
    int read(int fd, void* buffer, uint32_t size);
    int64_t seek(int fd, int64_t offset, int whence);
    int close(int fd);
    int openListing(std::string_view path);
    int readListing(int fd, IoDirEntry& entry);
    int closeListing(int fd);
    int rename(std::string_view oldPath, std::string_view newPath);

    // For fault injection: the stick path and position of an open file, and how many entries a
    // listing has delivered.
    std::optional<std::string> openFilePath(int fd) const;
    int64_t filePosition(int fd) const;
    int listingEntriesDelivered(int fd) const;
    size_t openDescriptorCount() const { return files_.size() + listings_.size(); }
    // What a sleep of the console does: every open file and folder is gone.
    void dropHandles();

    // ---- For the tools, which look at the stick as a PC sees it --------------------------------

    // A host descriptor (or the errno) of the entry a stick path names, opened as asked through
    // the port: a link is not followed and a FIFO does not wait. The caller closes it.
    struct HostOpen {
        int fd = -1;
        int error = 0;
    };
    HostOpen openHost(std::string_view stickPath, port::OpenAs as) const;

    // Every entry of a folder as the PC has it, links, FIFOs and names differing only in letter
    // case included, in the stick's listing order; `error` is the errno when it cannot be read.
    // `folder` is true for a folder, never for a link to one.
    struct HostEntry {
        std::string name;
        bool folder = false;
    };
    struct HostListing {
        std::vector<HostEntry> entries;
        int error = 0;
    };
    HostListing listHost(std::string_view stickPath) const;

    // Sees every rename once its folders are found and before anything changes; a value refuses
    // it with that result. Called with the two stick paths as the module gave them.
    using RenameGuard = std::function<std::optional<int>(std::string_view, std::string_view)>;
    void setRenameGuard(RenameGuard guard) { renameGuard_ = std::move(guard); }
    // Told of every rename the stick carried out or refused itself, with its result.
    using RenameObserver = std::function<void(std::string_view, std::string_view, int)>;
    void setRenameObserver(RenameObserver observer) { renameObserver_ = std::move(observer); }
    // Flushes the folders of every rename to the medium before the rename returns, so that a
    // stick pulled right after keeps it.
    void setSyncRenames(bool sync) { syncRenames_ = sync; }
    // The errno of the host's last failed rename, 0 after a successful one.
    int lastRenameError() const { return lastRenameError_; }
    // For tests: the host file system refuses renames that must not replace (EINVAL), as some
    // FUSE file systems do.
    void refuseNoReplaceRenames(bool refuse) { refuseNoReplace_ = refuse; }
    // Renames between host folders without ever replacing (renameat2 RENAME_NOREPLACE); 0 or
    // the errno. The same host call as every rename of the stick.
    int renameNoReplace(int fromFolder, const std::string& from, int toFolder,
                        const std::string& to) const;

  private:
    struct OpenFile {
        int hostFd;
        std::string stickPath;
        int64_t position = 0;
    };
    struct ListingEntry {
        std::string name;
        bool folder;
        int64_t size;
    };
    struct OpenListing {
        std::vector<ListingEntry> entries;
        size_t next = 0;
    };
    // The host folder holding a stick path's last name, and that name as the host spells it
    // (empty when no entry has it).
    struct Located;

    // Splits a stick path into its names; none when the path is refused.
    static std::optional<std::vector<std::string>> splitPath(std::string_view stickPath);
    // The names under a host folder that equal `name` without letter case, the exact one first:
    // all of them, or only the one a lookup takes.
    enum class Names { First, All };
    static std::vector<std::string> namesLike(int folderFd, std::string_view name, Names names);
    // A descriptor of the folder reached by `names` from the root, or -1 with errno set.
    int openFolder(const std::vector<std::string>& names, size_t count) const;
    std::optional<Located> locate(std::string_view stickPath) const;
    std::vector<HostEntry> readFolder(int folderFd) const;
    int allocateDescriptor() const;
    int renameLocated(const std::optional<Located>& from, const std::string& newName);

    std::filesystem::path root_;
    int rootFd_ = -1;
    ListingOrder order_;
    std::map<int, OpenFile> files_;
    std::map<int, OpenListing> listings_;
    RenameGuard renameGuard_;
    RenameObserver renameObserver_;
    bool syncRenames_ = false;
    bool refuseNoReplace_ = false;
    int lastRenameError_ = 0;
};

}  // namespace sim
