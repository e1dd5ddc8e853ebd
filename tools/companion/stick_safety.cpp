#include "companion/stick_safety.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quern::companion {

namespace {

constexpr const char* RECORD_DRAFT = ".quern-switch.new";
// A record or lock is a few hundred bytes; anything much larger is not ours.
constexpr size_t SMALL_FILE_LIMIT = 64 * 1024;

std::string stickName(const sim::MemoryStick& stick) {
    return stick.root().string();
}

std::string failure(const sim::MemoryStick& stick, const char* file, const std::string& what,
                    int errorNumber) {
    return stickName(stick) + "/" + file + ": " + what + " (" + std::strerror(errorNumber) + ")";
}

// The whole of a small file of the stick's folder; none when it does not exist.
std::optional<std::string> readSmallFile(int folderFd, const char* name, std::string& error) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);
        }
        return std::nullopt;
    }
    struct stat status {};
    std::string content;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<size_t>(status.st_size) > SMALL_FILE_LIMIT) {
        error = std::to_string(status.st_size) + " bytes, far more than a record has";
    } else {
        content.resize(static_cast<size_t>(status.st_size));
        const ssize_t count = ::pread(fd, content.data(), content.size(), 0);
        if (count != static_cast<ssize_t>(content.size())) {
            error = "cannot be read";
        }
    }
    ::close(fd);
    return content;
}

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

bool exists(const sim::MemoryStick& stick, const std::string& path) {
    return stick.resolve("ms0:/" + path).has_value();
}

}  // namespace

StickLock::StickLock(const sim::MemoryStick& stick, const std::string& untouched) : stick_(stick) {
    const int root = stick.rootDescriptor();
    // The lock is made under a name of its own, held, and only then put in place without
    // replacing: whoever finds the lock file finds it held while its maker lives.
    const std::string draft = std::string(FILE_NAME) + "." + std::to_string(::getpid());
    ::unlinkat(root, draft.c_str(), 0);
    fd_ = ::openat(root, draft.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::runtime_error(failure(
            stick, FILE_NAME, "the lock file cannot be made, so nothing is " + untouched, errno));
    }
    ::flock(fd_, LOCK_EX | LOCK_NB);
    writeAll(fd_, "quern process " + std::to_string(::getpid()) + "\n");
    // Each round either puts the lock in place or finds one; a holder that has ended frees it
    // for the next round. Three rounds are plenty: only a crowd of commands could lose them all.
    for (int round = 0; round < 3; ++round) {
        const int placed = stick.renameNoReplace(root, draft.c_str(), root, FILE_NAME);
        if (placed == 0) {
            return;
        }
        if (placed != EEXIST) {
            ::unlinkat(root, draft.c_str(), 0);
            ::close(fd_);
            throw std::runtime_error(
                placed == EINVAL
                    ? noReplaceRefusal(stickName(stick))
                    : failure(stick, FILE_NAME,
                              "the lock file cannot be put in place, so nothing is " + untouched,
                              placed));
        }
        const int found = ::openat(root, FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (found < 0) {
            continue;  // removed meanwhile by the command that held it
        }
        std::string error;
        const std::string holder = readSmallFile(root, FILE_NAME, error).value_or("");
        const std::string who = holder.starts_with("quern process ")
                                    ? holder.substr(0, holder.find('\n'))
                                    : std::string("another program");
        if (::flock(found, LOCK_EX | LOCK_NB) != 0) {
            ::close(found);
            ::unlinkat(root, draft.c_str(), 0);
            ::close(fd_);
            throw std::runtime_error(stickName(stick) + ": " + who +
                                     " is working on this stick right now; nothing was " +
                                     untouched + ". Try again when it has finished.");
        }
        // Nobody holds it: its maker ended without removing it, unless a new lock took the name
        // meanwhile.
        struct stat held {};
        struct stat named {};
        if (::fstat(found, &held) == 0 &&
            ::fstatat(root, FILE_NAME, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_ino == named.st_ino) {
            staleNote = "the lock file " + std::string(FILE_NAME) + " was left by " + who +
                        ", which ended without removing it; it was taken over";
            ::unlinkat(root, FILE_NAME, 0);
        }
        ::close(found);
    }
    ::unlinkat(root, draft.c_str(), 0);
    ::close(fd_);
    throw std::runtime_error(stickName(stick) + "/" + FILE_NAME +
                             ": other commands keep taking the lock; nothing was " + untouched);
}

StickLock::~StickLock() {
    ::unlinkat(stick_.rootDescriptor(), FILE_NAME, 0);
    ::close(fd_);
}

std::optional<IntentRecord> readIntentRecord(const sim::MemoryStick& stick) {
    std::string error;
    const auto content = readSmallFile(stick.rootDescriptor(), IntentRecord::FILE_NAME, error);
    if (!error.empty()) {
        throw std::runtime_error(stickName(stick) + "/" + IntentRecord::FILE_NAME +
                                 ": the record of an interrupted switch cannot be read: " + error);
    }
    if (!content) {
        return std::nullopt;
    }
    try {
        const auto json = nlohmann::json::parse(*content);
        IntentRecord record;
        record.folder = json.at("folder").get<std::string>();
        for (const auto& rename : json.at("renames")) {
            record.renames.push_back(
                {rename.at("from").get<std::string>(), rename.at("to").get<std::string>()});
        }
        if (record.renames.size() != 2) {
            throw std::runtime_error("it names " + std::to_string(record.renames.size()) +
                                     " renames, not 2");
        }
        return record;
    } catch (const std::exception& bad) {
        throw std::runtime_error(stickName(stick) + "/" + IntentRecord::FILE_NAME +
                                 ": the record of an interrupted switch is damaged (" + bad.what() +
                                 "); look at the PSP folder, then remove the record by hand");
    }
}

std::string noReplaceRefusal(const std::string& stick) {
    return stick +
           ": this file system cannot rename without the risk of replacing what is already "
           "there (it refuses the no-replace rename, as FUSE drivers of FAT do), so nothing was "
           "renamed. Mount the stick with the kernel's own FAT driver (mount -t vfat) and switch "
           "again.";
}

void writeIntentRecord(const sim::MemoryStick& stick, const IntentRecord& record) {
    nlohmann::json renames = nlohmann::json::array();
    for (const PlannedRename& rename : record.renames) {
        renames.push_back({{"from", rename.from}, {"to", rename.to}});
    }
    const std::string text =
        nlohmann::json{{"folder", record.folder}, {"renames", renames}}.dump(2) + "\n";

    const int root = stick.rootDescriptor();
    ::unlinkat(root, RECORD_DRAFT, 0);  // a draft left by a command stopped while writing it
    const int fd =
        ::openat(root, RECORD_DRAFT, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error(
            failure(stick, RECORD_DRAFT, "cannot be made, so nothing is renamed", errno));
    }
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlinkat(root, RECORD_DRAFT, 0);
        throw std::runtime_error(
            failure(stick, RECORD_DRAFT, "cannot be written, so nothing is renamed", writeError));
    }
    // The same kind of rename as the switch's own: a file system that cannot do it says so here,
    // before any folder moves.
    const int renamed = stick.renameNoReplace(root, RECORD_DRAFT, root, IntentRecord::FILE_NAME);
    if (renamed != 0) {
        ::unlinkat(root, RECORD_DRAFT, 0);
        if (renamed == EINVAL) {
            throw std::runtime_error(noReplaceRefusal(stickName(stick)));
        }
        throw std::runtime_error(failure(stick, IntentRecord::FILE_NAME,
                                         "cannot be put in place, so nothing is renamed", renamed));
    }
    ::fsync(root);
}

void removeIntentRecord(const sim::MemoryStick& stick) {
    ::unlinkat(stick.rootDescriptor(), IntentRecord::FILE_NAME, 0);
    ::fsync(stick.rootDescriptor());
}

InterruptedState interruptedState(const sim::MemoryStick& stick, const IntentRecord& record) {
    const bool active = exists(stick, record.renames[0].from);
    const bool aside = exists(stick, record.renames[0].to);
    const bool chosen = exists(stick, record.renames[1].from);
    // A stick without SAVEDATA makes only the second rename: no folder aside, before or after.
    if (chosen && !aside) {
        return InterruptedState::NotStarted;
    }
    if (!active && aside && chosen) {
        return InterruptedState::FirstDone;
    }
    if (active && !chosen) {
        return InterruptedState::Finished;
    }
    return InterruptedState::Unexplained;
}

std::string describeInterrupted(const IntentRecord& record, InterruptedState state) {
    const PlannedRename& first = record.renames[0];
    const PlannedRename& second = record.renames[1];
    std::string text = "a switch to " + record.folder + " was interrupted (" + first.from + " -> " +
                       first.to + ", then " + second.from + " -> " + second.to + "): ";
    switch (state) {
        case InterruptedState::NotStarted:
            return text + "nothing had been renamed yet";
        case InterruptedState::FirstDone:
            return text + "only the first rename was done, so no folder is called " + first.from +
                   "; " + first.to + " goes back to " + first.from;
        case InterruptedState::Finished:
            return text + "both renames were done";
        case InterruptedState::Unexplained:
            break;
    }
    return text + "the folders match neither the state before it nor the one after (" + first.from +
           ", " + first.to + " and " + second.from + " as they are now); look at them and remove " +
           IntentRecord::FILE_NAME + " by hand";
}

}  // namespace quern::companion
