// Failures a test can inject into chosen system calls: an open, a read part-way through a
// file, short reads, a folder listing, a chosen rename, thread creation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Error values the console's libraries return, as negative 32-bit integers.
constexpr int ERROR_NOT_FOUND = static_cast<int>(0x80010002);
constexpr int ERROR_IO = static_cast<int>(0x80010005);
constexpr int ERROR_BAD_DESCRIPTOR = static_cast<int>(0x80010009);
constexpr int ERROR_ACCESS = static_cast<int>(0x8001000D);
constexpr int ERROR_EXISTS = static_cast<int>(0x80010011);
constexpr int ERROR_NO_DEVICE = static_cast<int>(0x80010013);
constexpr int ERROR_NOT_DIRECTORY = static_cast<int>(0x80010014);
constexpr int ERROR_INVALID = static_cast<int>(0x80010016);
constexpr int ERROR_TOO_MANY_FILES = static_cast<int>(0x80010018);
constexpr int ERROR_NO_MEMORY = static_cast<int>(0x800200D9);

class Faults {
  public:
    // Opens of files whose path contains `pathPart` fail: the `occurrence`-th such open from now
    // (1 = the next), or every one when `occurrence` is 0.
    void failOpen(std::string pathPart, int occurrence = 0);
    // Reading a file whose path contains `pathPart` fails once `bytes` of it have been read;
    // the read that would pass that point returns an error.
    void failReadAfter(std::string pathPart, int64_t bytes);
    // Every read of a file whose path contains `pathPart` returns at most `bytes` bytes.
    void shortReads(std::string pathPart, uint32_t bytes);
    // Folder listings of paths containing `pathPart` cannot be opened.
    void failListingOpen(std::string pathPart = "");
    // A listing fails after `entries` entries have been delivered ("." and ".." count).
    void failListingReadAfter(int entries);
    // The `occurrence`-th rename from now fails (1 = the next one).
    void failRename(int occurrence);
    // Every thread creation fails.
    void failThreadCreation() { failThreadCreation_ = true; }
    void clear();

    // Checked by the system calls; each returns the error to give, if any.
    std::optional<int> onOpen(const std::string& path);
    // How many of `requested` bytes a read at `position` may deliver, or the error it gives.
    std::optional<int> onRead(const std::string& path, int64_t position, uint32_t& requested);
    std::optional<int> onListingOpen(const std::string& path);
    std::optional<int> onListingRead(int entriesDelivered);
    std::optional<int> onRename();
    std::optional<int> onCreateThread() const;

  private:
    struct OpenFault {
        std::string pathPart;
        int occurrence;
        int seen = 0;
    };
    struct ReadFault {
        std::string pathPart;
        int64_t failAfter = -1;  // -1: no failure
        uint32_t maxBytes = 0;   // 0: no limit
    };
    std::vector<OpenFault> openFaults_;
    std::vector<ReadFault> readFaults_;
    std::vector<std::string> listingOpenFaults_;
    std::optional<int> listingReadLimit_;
    std::vector<int> renameFaults_;  // occurrences still to come
    int renamesSeen_ = 0;
    bool failThreadCreation_ = false;
};

}  // namespace sim
