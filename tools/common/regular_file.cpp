/*
 * Reads a whole file named by a person into memory, after checking on the open descriptor that it
 * is a regular file and within a size limit. readRegularFile opens by path and readRegularFileIn
 * opens an entry of an open folder; both hand the descriptor to readOpened, which closes it.
 * fileKind gives the words for other kinds, used in these messages and by output_file.cpp.
 */
#include "common/regular_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quern {

namespace port = sim::port;

std::string fileKind(port::Kind kind) {
    switch (kind) {
        case port::Kind::Folder:
            return "a folder";
        case port::Kind::Link:
            return "a symbolic link";
        case port::Kind::Fifo:
            return "a FIFO (named pipe)";
        case port::Kind::CharacterDevice:
            return "a character device";
        case port::Kind::BlockDevice:
            return "a block device";
        case port::Kind::Socket:
            return "a socket";
        // File and Other fall through to the general words.
        case port::Kind::File:
        case port::Kind::Other:
            break;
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
    // Closes the descriptor on every path out, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { port::close(fd); }
    } const closer{fd};
    port::Status status;
    // The status comes from the open descriptor, so the file checked is the file read.
    if (port::statusOf(fd, status) != 0) {
        throw failure("cannot be read (" + std::string(std::strerror(errno)) + ")");
    }
    if (status.kind != port::Kind::File) {
        throw failure("is " + fileKind(status.kind) + ", not " + std::string(noun));
    }
    const uint64_t size = status.size;
    if (size > maxBytes) {
        // A limit of whole mebibytes is said in them, any other in kibibytes.
        const std::string limit = maxBytes % (1 << 20) == 0
                                      ? std::to_string(maxBytes >> 20) + " MiB"
                                      : std::to_string(maxBytes >> 10) + " KiB";
        throw failure(std::to_string(size) + " bytes, more than the " + limit + " " +
                      std::string(noun) + " may have here");
    }
    // The buffer is sized from the status: a file that grows is read only up to that size.
    std::vector<uint8_t> content(size);
    size_t filled = 0;
    while (filled < content.size()) {
        const long count = port::readSome(fd, content.data() + filled, content.size() - filled);
        // Zero means the file ended before the size it reported, e.g. it shrank meanwhile.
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
    const int fd = port::openFile(path);
    if (fd < 0) {
        // false: an ELOOP here keeps the system's wording.
        throw openFailure(path, errno, false);
    }
    return readOpened(fd, path, maxBytes, noun);
}

std::vector<uint8_t> readRegularFileIn(int folderFd, const std::string& name,
                                       const std::filesystem::path& shownAs, uint64_t maxBytes,
                                       std::string_view noun) {
    // A link in the entry's place fails with ELOOP, which openFailure names as a link.
    const int fd = port::openAt(folderFd, name, port::OpenAs::File);
    if (fd < 0) {
        throw openFailure(shownAs, errno, true);
    }
    return readOpened(fd, shownAs, maxBytes, noun);
}

}  // namespace quern
