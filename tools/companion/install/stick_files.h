// Files of a Memory Stick mounted on the PC, found as the console's FAT finds them: names
// compared without letter case, every folder reached from the stick's root one name at a time,
// never through a symbolic link (FAT has none), so that nothing read or written here lies
// outside the stick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stick_port.h"

namespace quern::install {

// A folder of the stick, open for as long as this lives.
class OpenFolder {
  public:
    OpenFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&&) = delete;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return fd_; }
    // The folder's host path, for messages.
    const std::filesystem::path& path() const { return path_; }

  private:
    int fd_;
    std::filesystem::path path_;
};

// Opens `root` itself (a link to it is fine: the person named it). Throws std::runtime_error
// naming it when it is not a folder that can be opened.
OpenFolder openRoot(const std::filesystem::path& root);

// An entry of a folder as the PC spells it, with its kind (not followed when a link).
struct FolderEntry {
    std::string name;
    sim::port::Kind kind = sim::port::Kind::Other;
};
// The entry whose name equals `name` without letter case; none when there is none. Throws
// std::runtime_error naming both when two entries differ only in letter case (the console's FAT
// cannot hold both, and which one it would keep is unknown), or when the folder cannot be read.
std::optional<FolderEntry> findEntry(const OpenFolder& folder, std::string_view name);

// The folder `name` of `parent` found without letter case; none when there is none. Throws
// std::runtime_error naming it when it is something else: a file, a link, unreadable.
std::optional<OpenFolder> openSubfolder(const OpenFolder& parent, std::string_view name);
// The same, made (with this spelling) when there is none.
OpenFolder makeSubfolder(const OpenFolder& parent, std::string_view name);

// A file of the stick as read: where it is and what it holds, or why it cannot be read.
struct StickFile {
    std::vector<std::string> folders;    // from the stick's root, as the PC spells the ones there
                                         // and as given where a folder is missing
    std::string name;                    // likewise
    bool exists = false;                 // an entry of that name is there, of whatever kind
    std::optional<std::string> problem;  // why it cannot be read (or a folder on its way), whole
                                         // words naming the file
    std::vector<uint8_t> bytes;          // when it exists and can be read

    // "SEPLUGINS/PLUGINS.TXT", relative to the stick's root.
    std::string path() const;
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Reads a file of the stick below `root` by its folders and name, each found without letter
// case. A missing file is no problem; anything else that is not a readable regular file of at
// most `maxBytes` is, and so is a folder on its way that is not a folder.
StickFile readStickFile(const OpenFolder& root, const std::vector<std::string>& folders,
                        const std::string& name, uint64_t maxBytes, std::string_view noun);

// Whether the folder at `folders` below `root` exists (found without letter case, never through
// a link).
bool folderExists(const OpenFolder& root, const std::vector<std::string>& folders);

}  // namespace quern::install
