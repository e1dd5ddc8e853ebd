#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quern {

std::string fileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

namespace {

// Reads the regular file open as `fd`, which this closes.
std::vector<uint8_t> readOpened(int fd, const std::filesystem::path& path, uint64_t maxBytes,
                                std::string_view noun) {
    const auto failure = [&path](const std::string& what) {
        return std::runtime_error(path.string() + ": " + what);
    };
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw failure("cannot be read (" + std::string(std::strerror(errno)) + ")");
    }
    if (!S_ISREG(status.st_mode)) {
        throw failure("is " + fileKind(status.st_mode) + ", not " + std::string(noun));
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size > maxBytes) {
        // A limit of whole mebibytes is said in them, any other in kibibytes.
        const std::string limit = maxBytes % (1 << 20) == 0
                                      ? std::to_string(maxBytes >> 20) + " MiB"
                                      : std::to_string(maxBytes >> 10) + " KiB";
        throw failure(std::to_string(size) + " bytes, more than the " + limit + " " +
                      std::string(noun) + " may have here");
    }
    std::vector<uint8_t> content(size);
    size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
        if (count <= 0) {
            throw failure("cannot be read");
        }
        filled += static_cast<size_t>(count);
    }
    return content;
}

// `linkRefused`: opened with O_NOFOLLOW, whose refusal of a link is ELOOP.
std::runtime_error openFailure(const std::filesystem::path& path, int error, bool linkRefused) {
    std::string what = "cannot be opened (" + std::string(std::strerror(error)) + ")";
    if (error == ENOENT) {
        what = "no such file";
    } else if (error == ELOOP && linkRefused) {
        what = "is a symbolic link, which is not followed";
    }
    return std::runtime_error(path.string() + ": " + what);
}

}  // namespace

std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes,
                                     std::string_view noun) {
    // Opened without waiting, so that a FIFO or a device in its place is told, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw openFailure(path, errno, false);
    }
    return readOpened(fd, path, maxBytes, noun);
}

std::vector<uint8_t> readRegularFileIn(int folderFd, const std::string& name,
                                       const std::filesystem::path& shownAs, uint64_t maxBytes,
                                       std::string_view noun) {
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw openFailure(shownAs, errno, true);
    }
    return readOpened(fd, shownAs, maxBytes, noun);
}

}  // namespace quern
