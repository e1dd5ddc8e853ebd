#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/regular_file.h"
#include "common/signal_block.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

constexpr int NAME_TRIES = 100;

std::runtime_error failure(const fs::path& file, const std::string& what, int errorNumber) {
    return std::runtime_error(file.string() + ": " + what + " (" + std::strerror(errorNumber) +
                              ")");
}

// A descriptor closed, and a temporary file removed, unless kept.
class Temporary {
  public:
    Temporary(int folderFd, std::string name, int fd)
        : folderFd_(folderFd), name_(std::move(name)), fd_(fd) {}
    ~Temporary() {
        closeFile();
        if (!placed_) {
            ::unlinkat(folderFd_, name_.c_str(), 0);
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    int closeFile() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }
    void placed() { placed_ = true; }

  private:
    int folderFd_;
    std::string name_;
    int fd_;
    bool placed_ = false;
};

struct Folder {
    int fd;
    ~Folder() { ::close(fd); }
};

// The temporary file beside `name` in `folder`, under a fresh name: its name and descriptor.
std::pair<std::string, int> openTemporary(int folder, const std::string& name,
                                          const fs::path& target) {
    // Seeded once a thread: the system's random source can cost tens of microseconds a call,
    // which a run writing every frame would pay for each.
    thread_local std::mt19937 random(std::random_device{}());
    for (int i = 0; i < NAME_TRIES; ++i) {
        std::string temporaryName =
            "." + name + "." + std::to_string(random() % 1000000000) + ".quern-new";
        const int fd = ::openat(folder, temporaryName.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return {std::move(temporaryName), fd};
        }
        if (errno != EEXIST) {
            throw failure(target, "cannot be written", errno);
        }
    }
    throw std::runtime_error(target.string() + ": no free temporary name beside it");
}

void writeAll(int fd, std::span<const uint8_t> bytes, const fs::path& target) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw failure(target, "writing failed part-way; the file is left as it was", errno);
        }
        written += static_cast<size_t>(count);
    }
}

// The temporary file takes `name`, which must still be free.
void placeWithoutReplacing(int folder, const std::string& temporaryName, const std::string& name,
                           const fs::path& target) {
    if (::renameat2(folder, temporaryName.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    int error = errno;
    // A file system without the no-replace rename: a new link fails as well on a taken name.
    if (error == EINVAL) {
        error = ::linkat(folder, temporaryName.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
    }
    if (error == EEXIST) {
        throw std::runtime_error(target.string() +
                                 " appeared while it was being written; --force replaces it");
    }
    if (error != 0) {
        throw failure(target, "cannot be put in place", error);
    }
    ::unlinkat(folder, temporaryName.c_str(), 0);  // the link holds the file now
}

// Only a regular file is ever replaced: a folder, a link, a device or a FIFO in the target's
// place is someone else's, and --force does not change that.
std::optional<std::string> notReplaceable(const fs::path& target, mode_t mode) {
    if (S_ISREG(mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(mode)) {
        return target.string() + ": is a folder; give a file name";
    }
    return target.string() + ": is " +
           (S_ISLNK(mode) ? std::string("a symbolic link") : fileKind(mode)) +
           ", which is never replaced or written through; give the name of a file";
}

// Writes to the character device `output` (/dev/null, a terminal) as it is, never replacing it.
void writeToDevice(const fs::path& output, std::span<const uint8_t> bytes) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw failure(output, "cannot be written", errno);
    }
    const Folder device{fd};  // closed at the end
    writeAll(fd, bytes, output);
}

// The kind of what stands at `output` (not following a link); none when nothing does.
std::optional<mode_t> existingKind(const fs::path& output) {
    struct stat status {};
    if (::lstat(output.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_mode;
}

}  // namespace

void writeFileSafely(const fs::path& target, std::span<const uint8_t> bytes, bool replace,
                     Flush flush, const std::function<void()>& beforePlacing) {
    const std::string name = target.filename().string();
    const fs::path folderPath = fs::absolute(target).parent_path();
    if (name.empty() || name == "." || name == "..") {
        throw std::runtime_error(target.string() + ": give a file name");
    }
    const Folder folder{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) {
        throw failure(folderPath, "no folder to write the file in", errno);
    }
    writeFileSafelyIn(folder.fd, name, target, bytes, replace, flush, beforePlacing);
}

void writeFileSafelyIn(int folderFd, const std::string& name, const fs::path& target,
                       std::span<const uint8_t> bytes, bool replace, Flush flush,
                       const std::function<void()>& beforePlacing) {
    struct stat existing {};
    if (::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const auto refusal = notReplaceable(target, existing.st_mode)) {
            throw std::runtime_error(*refusal);
        }
        if (!replace) {
            throw std::runtime_error(target.string() + " exists already; --force replaces it");
        }
    }

    const auto [temporaryName, fd] = openTemporary(folderFd, name, target);
    Temporary temporary(folderFd, temporaryName, fd);
    writeAll(fd, bytes, target);
    if ((flush == Flush::ToDisk && ::fsync(fd) != 0) || temporary.closeFile() != 0) {
        throw failure(target, "writing failed part-way; the file is left as it was", errno);
    }
    if (beforePlacing) {
        beforePlacing();
    }
    if (!replace) {
        placeWithoutReplacing(folderFd, temporaryName, name, target);
    } else if (::renameat(folderFd, temporaryName.c_str(), folderFd, name.c_str()) != 0) {
        throw failure(target, "cannot be put in place", errno);
    }
    temporary.placed();
    if (flush == Flush::ToDisk) {
        ::fsync(folderFd);
    }
}

void checkOutput(const fs::path& output, bool force) {
    if (output == "-") {
        return;
    }
    if (const auto mode = existingKind(output)) {
        if (S_ISCHR(*mode)) {
            return;  // written to as it is
        }
        if (const auto refusal = notReplaceable(output, *mode)) {
            throw std::runtime_error(*refusal);
        }
        if (!force) {
            throw std::runtime_error(output.string() + " exists already; --force replaces it");
        }
    }
    const fs::path folder = fs::absolute(output).parent_path();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw std::runtime_error(folder.string() + ": no such folder for the file");
    }
}

void writeOutput(const fs::path& output, std::span<const uint8_t> bytes, bool force,
                 std::ostream& out) {
    if (output == "-") {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            throw std::runtime_error("writing to the standard output failed");
        }
        return;
    }
    if (const auto mode = existingKind(output); mode && S_ISCHR(*mode)) {
        writeToDevice(output, bytes);
        return;
    }
    // A Ctrl-C waits until the file is whole, or the target untouched.
    const SignalBlock signals;
    writeFileSafely(output, bytes, force);
}

}  // namespace quern
