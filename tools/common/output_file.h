// Writing a file a person named on the command line, so that nothing else is ever touched and
// nothing half-written is ever left: the bytes go to a temporary file made exclusively beside
// the target (never through a link), are flushed, and only then take the target's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

namespace quern {

// Whether a written file, and its folder's new entry, are flushed to the disk before the write
// returns: a file a person asked for is; the frames of a run, written by the hundred into the
// run's own folder, and scratch files are not.
enum class Flush { ToDisk, No };

// Writes `bytes` as `target`. An existing regular file is replaced only when `replace`, and so is
// one that appears while the bytes are written; anything else (a folder, a link, a device, a
// FIFO) never is. On any failure the temporary file
// is removed, the target is as it was, and std::runtime_error names the file and what is wrong.
// `beforePlacing` runs just before the temporary file takes the target's name (for tests).
void writeFileSafely(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                     bool replace, Flush flush = Flush::ToDisk,
                     const std::function<void()>& beforePlacing = {});
// The same for the file `name` in the folder open as `folderFd`, reached by the caller without
// following a link (a Memory Stick's folder); `shownAs` names the file in messages.
void writeFileSafelyIn(int folderFd, const std::string& name, const std::filesystem::path& shownAs,
                       std::span<const uint8_t> bytes, bool replace, Flush flush = Flush::ToDisk,
                       const std::function<void()>& beforePlacing = {});

// A file written in pieces by the same rule: the bytes go to a temporary file made exclusively
// beside the target (".NAME.<n>.quern-new", never through a link), and take the target's name
// only at commit(), flushed first when asked. Destroyed uncommitted (a failure, an exception on
// the way), it removes the temporary file and leaves the target as it was. For what is too large
// to hold whole: archives, streamed.
class FileDraft {
  public:
    // The file `name` in the folder open as `folderFd` (which must outlive the draft); `shownAs`
    // names it in messages. Throws std::runtime_error as writeFileSafelyIn does when the target
    // cannot be written by the rule (something other than a regular file there, or a file and
    // not `replace`).
    FileDraft(int folderFd, std::string name, std::filesystem::path shownAs, bool replace,
              Flush flush = Flush::ToDisk);
    // The same for a path on the PC; its folder is opened here.
    FileDraft(const std::filesystem::path& target, bool replace, Flush flush = Flush::ToDisk);
    ~FileDraft();
    FileDraft(const FileDraft&) = delete;
    FileDraft& operator=(const FileDraft&) = delete;

    // Appends bytes. Throws std::runtime_error naming the target when they cannot be written.
    void write(std::span<const uint8_t> bytes);
    // Flushes, closes and puts the file in place (replacing only by the rule given); after it the
    // file is the target's. `beforePlacing` runs just before (for tests).
    void commit(const std::function<void()>& beforePlacing = {});
    uint64_t written() const { return written_; }
    const std::filesystem::path& shownAs() const { return shownAs_; }

  private:
    void start();

    int ownFolder_ = -1;  // the folder opened by the path constructor, closed at the end
    int folderFd_ = -1;
    std::string name_;
    std::filesystem::path shownAs_;
    bool replace_ = false;
    Flush flush_ = Flush::ToDisk;
    std::string temporaryName_;
    int fd_ = -1;
    uint64_t written_ = 0;
    bool committed_ = false;
};

// A write's `replace` (or `force`) where the command decides it rather than --force.
constexpr bool REPLACE_EXISTING = true;
constexpr bool NEVER_REPLACE = false;

// Writes an output file the person named, by the one rule of every output: never replaced
// without `force`, never half-written, never anything but a regular file replaced; "-" is `out`,
// the standard output, and a character device (/dev/null) is written to as it is. Throws
// std::runtime_error naming the file when that fails.
void writeOutput(const std::filesystem::path& output, std::span<const uint8_t> bytes, bool force,
                 std::ostream& out);
// Refuses early, before any work, an output that cannot be written by that rule.
void checkOutput(const std::filesystem::path& output, bool force);

}  // namespace quern
