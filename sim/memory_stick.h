// The Memory Stick: ms0:/ over a folder of the PC, behaving as the FAT-formatted stick does.
// Names compare without letter case and keep the case they were made with; a rename never
// replaces or merges an existing entry; no path reaches outside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_operations.h"

namespace sim {

class MemoryStick {
  public:
    // The device prefix every path of the stick starts with.
    static constexpr std::string_view DEVICE = "ms0:";

    // How a listing orders the entries after "." and "..": by name, byte for byte (the same on
    // every PC, for tests), or as the folder stores them (on a real stick mounted on a PC, the
    // order in which the console lists them too).
    enum class ListingOrder { ByName, AsStored };

    explicit MemoryStick(std::filesystem::path root, ListingOrder order = ListingOrder::ByName);
    ~MemoryStick();
    MemoryStick(const MemoryStick&) = delete;
    MemoryStick& operator=(const MemoryStick&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // How FAT compares names: ASCII letters without case, every other byte as it is.
    static bool sameNameIgnoringCase(std::string_view a, std::string_view b);

    // The host path of an existing entry named by a stick path, found without letter case;
    // none when it does not exist or the path is refused.
    std::optional<std::filesystem::path> resolve(std::string_view stickPath) const;

    // The operations behind the system calls; each returns what the console's would.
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

    // Splits a stick path into its names; none when the path is refused.
    static std::optional<std::vector<std::string>> splitPath(std::string_view stickPath);
    // The host entry of `parent` whose name equals `name` without letter case.
    static std::optional<std::filesystem::path> findEntry(const std::filesystem::path& parent,
                                                          std::string_view name);
    bool insideRoot(const std::filesystem::path& hostPath) const;
    int allocateDescriptor() const;

    std::filesystem::path root_;
    std::filesystem::path canonicalRoot_;
    ListingOrder order_;
    std::map<int, OpenFile> files_;
    std::map<int, OpenListing> listings_;
};

}  // namespace sim
