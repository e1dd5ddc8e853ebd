// The stick's port on Linux: the *at calls relative to an open folder, O_NOFOLLOW everywhere
// below a person's path, renameat2 without replacing, fsync, flock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>

#include "stick_port.h"

namespace sim::port {

namespace {

// O_NOFOLLOW makes a link at the last name fail with ELOOP instead of being opened, and O_NONBLOCK
// keeps the open from waiting on a FIFO; unlike openFile, the flag is left set on the descriptor.
constexpr int READ_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// O_DIRECTORY turns anything but a folder into ENOTDIR, so a caller asking for a folder never
// holds a file.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Reads only the type bits of st_mode; a type none of the tests match comes back as Kind::Other.
Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return Kind::File;
    }
    if (S_ISDIR(mode)) {
        return Kind::Folder;
    }
    if (S_ISLNK(mode)) {
        return Kind::Link;
    }
    if (S_ISFIFO(mode)) {
        return Kind::Fifo;
    }
    if (S_ISCHR(mode)) {
        return Kind::CharacterDevice;
    }
    if (S_ISBLK(mode)) {
        return Kind::BlockDevice;
    }
    if (S_ISSOCK(mode)) {
        return Kind::Socket;
    }
    return Kind::Other;
}

// Nanoseconds come from st_mtim and st_atim, so times keep their full precision when setTimes
// copies them onto another entry.
void fill(const struct stat& from, Status& status) {
    status.kind = kindOf(from.st_mode);
    status.size = static_cast<uint64_t>(from.st_size);
    status.modifiedSeconds = from.st_mtim.tv_sec;
    status.modifiedNanoseconds = from.st_mtim.tv_nsec;
    status.accessedSeconds = from.st_atim.tv_sec;
    status.accessedNanoseconds = from.st_atim.tv_nsec;
    status.device = static_cast<uint64_t>(from.st_dev);
    status.inode = static_cast<uint64_t>(from.st_ino);
}

// Maps any nonzero system result to -1, leaving errno as the call set it.
int result(int code) {
    return code == 0 ? 0 : -1;
}

// Access time first, modification second: the order futimens and utimensat read the pair in.
void timesOf(const Status& status, struct timespec (&times)[2]) {
    times[0] = {static_cast<time_t>(status.accessedSeconds),
                static_cast<long>(status.accessedNanoseconds)};
    times[1] = {static_cast<time_t>(status.modifiedSeconds),
                static_cast<long>(status.modifiedNanoseconds)};
}

}  // namespace

int statusOf(int fd, Status& status) {
    struct stat found {};
    if (::fstat(fd, &found) != 0) {
        return -1;
    }
    fill(found, status);
    return 0;
}

int statusAt(int folder, const std::string& name, Status& status) {
    struct stat found {};
    // AT_SYMLINK_NOFOLLOW reports a link as Kind::Link rather than as what it points at.
    if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    fill(found, status);
    return 0;
}

int statusOfPath(const std::filesystem::path& path, Status& status) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) {
        return -1;
    }
    fill(found, status);
    return 0;
}

int openFolder(const std::filesystem::path& path) {
    // No O_NOFOLLOW here: links anywhere in the person's path are followed, and only a non-folder
    // at the end fails (ENOTDIR).
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openFile(const std::filesystem::path& path) {
    // Opened without waiting, so that a FIFO or a device in its place is told, not waited on;
    // a regular file then reads as any other.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

int openDevice(const std::filesystem::path& path) {
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

int openAt(int folder, const std::string& name, OpenAs as) {
    switch (as) {
        case OpenAs::File:
            return ::openat(folder, name.c_str(), READ_FLAGS);
        case OpenAs::Folder:
            return ::openat(folder, name.c_str(), FOLDER_FLAGS);
        case OpenAs::Entry:
            // O_PATH with O_NOFOLLOW gives a descriptor of a link itself, good for fstat but not
            // for reading.
            return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    errno = EINVAL;
    return -1;
}

int createAt(int folder, const std::string& name) {
    // O_EXCL with O_CREAT fails with EEXIST when any entry holds the name, a dangling link
    // included; the mode is reduced by the umask.
    return ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                    0644);
}

int duplicate(int fd) {
    // The copy shares the open file's offset and its flock lock, and is closed on exec like every
    // descriptor here.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int close(int fd) {
    return ::close(fd);
}

long readSome(int fd, void* buffer, size_t size) {
    ssize_t count;
    // Only EINTR is retried; a short count goes back to the caller, who loops for the rest.
    do {
        count = ::read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

long readAt(int fd, void* buffer, size_t size, uint64_t offset) {
    ssize_t count;
    do {
        count = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    return count;
}

long writeSome(int fd, const void* bytes, size_t size) {
    ssize_t count;
    do {
        count = ::write(fd, bytes, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

int rewind(int fd) {
    // lseek returns the new offset, so success is exactly an offset of 0.
    return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

int flush(int fd) {
    return ::fsync(fd);
}

int setTimes(int fd, const Status& status) {
    struct timespec times[2];
    timesOf(status, times);
    return ::futimens(fd, times);
}

int setTimesAt(int folder, const std::string& name, const Status& status) {
    struct timespec times[2];
    timesOf(status, times);
    return ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> listNames(int folder, int& error) {
    error = 0;
    std::vector<std::string> names;
    // A listing of its own: the descriptor given stays where it is.
    const int listingFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir owns listingFd and closedir closes it; on failure it is closed by hand
    // below.
    DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (listing == nullptr) {
        error = errno;
        if (listingFd >= 0) {
            ::close(listingFd);
        }
        return names;
    }
    // readdir64 returns null both at the end and on error; errno, cleared first, is the only way
    // to tell them apart.
    errno = 0;
    while (const dirent64* entry = ::readdir64(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    error = errno;
    ::closedir(listing);
    return names;
}

int makeFolderAt(int folder, const std::string& name) {
    return ::mkdirat(folder, name.c_str(), 0755);
}

int removeFileAt(int folder, const std::string& name) {
    return ::unlinkat(folder, name.c_str(), 0);
}

int removeFolderAt(int folder, const std::string& name) {
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    // Returns the errno itself, not -1: EEXIST when the target exists, EINVAL where the file
    // system lacks RENAME_NOREPLACE.
    return ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

int renameReplacing(int folder, const std::string& from, const std::string& to) {
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int linkAt(int folder, const std::string& from, const std::string& to) {
    // Flags 0: when `from` is a link, the new name is a second name of the link, not of its
    // target.
    return ::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0 ? 0 : errno;
}

int64_t freeBytes(const std::filesystem::path& path) {
    struct statvfs space {};
    if (::statvfs(path.c_str(), &space) != 0) {
        return -1;
    }
    // Blocks free to an unprivileged user times the fragment size; 1000 blocks of 4096 bytes give
    // 4,096,000.
    return static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
}

int lockExclusive(int fd) {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    return result(::flock(fd, LOCK_EX | LOCK_NB));
}

bool lockedByAnother(int fd) {
    // True only for EWOULDBLOCK; any other failure, such as a bad descriptor, reads as not held.
    return ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

int processId() {
    return static_cast<int>(::getpid());
}

bool processEnded(int pid) {
    // Signal 0 checks for the process without sending anything; EPERM means it exists under
    // another user, so only ESRCH counts as ended.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool isFolder(const std::filesystem::path& path) {
    struct stat status {};
    // stat, not lstat: a link to a folder counts as a folder.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string utf8Of(const std::filesystem::path& path) {
    // On Linux a path's native form is its bytes, so they come back unchanged.
    return path.string();
}

std::vector<std::string> commandLineWords(int argc, char** argv) {
    return {argv, argv + argc};
}

void useUtf8Console() {}

bool isTerminal(int stream) {
    return ::isatty(stream) == 1;
}

}  // namespace sim::port
