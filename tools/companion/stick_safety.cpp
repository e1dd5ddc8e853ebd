/*
 * Guards the stick's folder renames. StickLock serialises commands through a lock file in the
 * stick's root; the lock is made as a per-process draft, locked, and moved into place with a
 * no-replace rename, while drafts of ended processes and abandoned lock files are cleared. An
 * intent record of the folder rename pair is written the same way, draft first and then a
 * no-replace rename, before anything moves, and removed afterwards. findInterruptedSwitch reads a
 * leftover record, reports it as in progress while the lock is held, and otherwise compares which
 * of the named folders exist to tell how far the switch got. describeInterrupted and repairAdvice
 * turn that state into text, while folderIdentity and the name tests let other code recognise
 * folders and this code's temporary files.
 */
#include "companion/stick_safety.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/regular_file.h"
#include "companion/drawn_text.h"
#include "profiles/discovery.h"
#include "profiles/paths.h"
#include "profiles/settings_file.h"
#include "profiles/switching.h"

namespace quern::companion {

namespace {

namespace port = sim::port;

// The record's own draft name, which isTemporaryName also treats as temporary.
constexpr const char* RECORD_DRAFT = ".quern-switch.new";
// A record or lock is a few hundred bytes; anything much larger is not ours.
constexpr size_t SMALL_FILE_LIMIT = 64 * 1024;

// The root path begins every message, so each error names the stick concerned.
std::string stickName(const sim::MemoryStick& stick) {
    return stick.root().string();
}

std::string failure(const sim::MemoryStick& stick, const char* file, const std::string& what,
                    int errorNumber) {
    return stickName(stick) + "/" + file + ": " + what + " (" + std::strerror(errorNumber) + ")";
}

// The whole of a small file of the stick's folder; none when it does not exist.
std::optional<std::string> readSmallFile(int folderFd, const char* name, std::string& error) {
    // A file that is simply absent gives nullopt with `error` left empty, while other open
    // failures set it. Once the file is open, a wrong kind, a size over SMALL_FILE_LIMIT or a
    // short read still return content (empty or partial), so callers must check `error` before
    // using the text.
    const int fd = port::openAt(folderFd, name, port::OpenAs::File);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);
        }
        return std::nullopt;
    }
    port::Status status;
    std::string content;
    if (port::statusOf(fd, status) != 0 || status.kind != port::Kind::File) {
        error = "not a regular file";
    } else if (status.size > SMALL_FILE_LIMIT) {
        error = std::to_string(status.size) + " bytes, far more than a record has";
    } else {
        content.resize(static_cast<size_t>(status.size));
        const long count = port::readAt(fd, content.data(), content.size(), 0);
        if (count != static_cast<long>(content.size())) {
            error = "cannot be read";
        }
    }
    port::close(fd);
    return content;
}

// Partial writes are resumed from where they stopped, and a return of 0 or less gives up. Empty
// text succeeds without any write.
bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const long count = port::writeSome(fd, text.data() + written, text.size() - written);
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// `path` is relative to the stick's root, such as "PSP/SAVEDATA".
bool exists(const sim::MemoryStick& stick, const std::string& path) {
    return stick.resolve("ms0:/" + path).has_value();
}

// "quern process N" as the lock file names its maker, or "another program".
std::string holderOf(int root) {
    std::string error;
    const std::string holder = readSmallFile(root, StickLock::FILE_NAME, error).value_or("");
    return holder.starts_with("quern process ") ? holder.substr(0, holder.find('\n'))
                                                : std::string("another program");
}

// Drafts of the lock whose maker was killed before it put them in place.
void removeStaleDrafts(int root) {
    const std::string prefix = std::string(StickLock::FILE_NAME) + ".";
    int error = 0;
    std::vector<std::string> stale;
    for (const std::string& name : port::listNames(root, error)) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::string number = name.substr(prefix.size());
        // At most nine digits keeps std::stoi inside int range, and names with other suffixes are
        // left alone.
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (port::processEnded(std::stoi(number))) {
            stale.push_back(name);
        }
    }
    for (const std::string& name : stale) {
        port::removeFileAt(root, name);
    }
}

// Names in a record are bytes, like every name on the stick; JSON holds only text, so a name that
// is not UTF-8 is kept as its bytes in hexadecimal beside the key ("fromBytes").
void putName(nlohmann::json& json, const std::string& key, const std::string& name) {
    // Exactly one of `key` and `key + "Bytes"` is written. The bytes 0xFF 0x41 are stored as
    // "FF41".
    if (decodeUtf8(name)) {
        json[key] = name;
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : name) {
        hex += HEX[static_cast<unsigned char>(c) >> 4];
        hex += HEX[static_cast<unsigned char>(c) & 0xF];
    }
    json[key + "Bytes"] = hex;
}

// The plain key is read first. A record with neither key, or with non-string values, throws from
// nlohmann::json, and readIntentRecord reports it as damaged.
std::string getName(const nlohmann::json& json, const std::string& key) {
    if (json.contains(key)) {
        return json.at(key).get<std::string>();
    }
    const std::string hex = json.at(key + "Bytes").get<std::string>();
    // An odd length or a non-hex character throws before decoding; "FF41" decodes back to 0xFF
    // followed by 'A'.
    if (hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        throw std::runtime_error(key + "Bytes is not hexadecimal");
    }
    std::string name;
    for (size_t i = 0; i < hex.size(); i += 2) {
        name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return name;
}

// "PSP/SAVEDATA_<n>" with n from 0 to 49 written as the module writes it: a name a switch gives
// the active folder.
bool isFreeNameOfASwitch(std::string_view path) {
    const std::string prefix = std::string("PSP/") + ACTIVE_FOLDER + "_";
    if (!path.starts_with(prefix)) {
        return false;
    }
    const std::string_view number = path.substr(prefix.size());
    // "PSP/SAVEDATA_7" passes; "PSP/SAVEDATA_07", "PSP/SAVEDATA_" and any number from
    // FREE_NAME_COUNT up do not.
    return !number.empty() && number.size() <= 2 &&
           number.find_first_not_of("0123456789") == std::string_view::npos &&
           (number.size() == 1 || number[0] != '0') &&
           std::stoi(std::string(number)) < FREE_NAME_COUNT;
}

// Why a record does not describe a switch of this program; empty when it does.
std::string recordProblem(const IntentRecord& record) {
    const std::string active = std::string("PSP/") + ACTIVE_FOLDER;
    const std::string chosen = "PSP/" + record.folder;
    // A folder with a slash, a name discovery would not take, or a name over MAX_FOLDER_LENGTH
    // could point the renames outside PSP/.
    if (record.folder.find('/') != std::string::npos ||
        !isProfileFolderName(record.folder.c_str()) || record.folder.size() > MAX_FOLDER_LENGTH) {
        return "its folder \"" + record.folder + "\" is not a stored profile's name";
    }
    // Indexing two renames is valid only because readIntentRecord has already required exactly
    // two.
    const PlannedRename& first = record.renames[0];
    const PlannedRename& second = record.renames[1];
    if (first.from != active || !isFreeNameOfASwitch(first.to)) {
        return "its first rename (" + first.from + " -> " + first.to +
               ") is not the active folder moved to a SAVEDATA_n name";
    }
    if (second.from != chosen || second.to != active) {
        return "its second rename (" + second.from + " -> " + second.to + ") is not " + chosen +
               " made the active folder";
    }
    return {};
}

}  // namespace

// Stale drafts are cleared before the draft is made, so drafts of killed commands do not pile up.
// A draft left under this same process id is removed first, so that createAt starts fresh.
StickLock::StickLock(const sim::MemoryStick& stick, const std::string& untouched) : stick_(stick) {
    const int root = stick.rootDescriptor();
    removeStaleDrafts(root);
    // The lock is made under a name of its own, held, and only then put in place without
    // replacing: whoever finds the lock file finds it held while its maker lives.
    const std::string draft = std::string(FILE_NAME) + "." + std::to_string(port::processId());
    port::removeFileAt(root, draft);
    fd_ = port::createAt(root, draft);
    if (fd_ < 0) {
        throw std::runtime_error(failure(
            stick, FILE_NAME, "the lock file cannot be made, so nothing was " + untouched, errno));
    }
    port::lockExclusive(fd_);
    writeAll(fd_, "quern process " + std::to_string(port::processId()) + "\n");
    // Removes the draft and closes the descriptor, then returns the exception, so each refusal
    // leaves no draft behind.
    const auto giveUp = [&](const std::string& why) {
        port::removeFileAt(root, draft);
        port::close(fd_);
        return std::runtime_error(why);
    };
    // Each round either puts the lock in place or finds one; a holder that has ended frees it
    // for the next round. Three rounds are plenty: only a crowd of commands could lose them all.
    for (int round = 0; round < 3; ++round) {
        const int placed = stick.renameNoReplace(root, draft, root, FILE_NAME);
        if (placed == 0) {
            // On success `fd_` stays open and locked under the final name until the destructor
            // runs.
            return;
        }
        // EINVAL means the file system refuses no-replace renames; any other error besides EEXIST
        // is reported with its number.
        if (placed != EEXIST) {
            throw giveUp(
                placed == EINVAL
                    ? noReplaceRefusal(stickName(stick))
                    : failure(stick, FILE_NAME,
                              "the lock file cannot be put in place, so nothing was " + untouched,
                              placed));
        }
        port::Status named;
        if (port::statusAt(root, FILE_NAME, named) != 0) {
            continue;  // removed meanwhile by the command that held it
        }
        if (named.kind != port::Kind::File) {
            throw giveUp(stickName(stick) + "/" + FILE_NAME + " is " + fileKind(named.kind) +
                         ", not a lock file this program makes; nothing was " + untouched +
                         ". Look at it and remove it.");
        }
        // Never waits: a FIFO put there meanwhile is not opened for long.
        const int found = port::openAt(root, FILE_NAME, port::OpenAs::File);
        if (found < 0) {
            continue;
        }
        port::Status held;
        if (port::statusOf(found, held) != 0 || held.kind != port::Kind::File) {
            port::close(found);
            continue;
        }
        // The holder is read before the lock is tried, so the message can name whoever holds it.
        const std::string who = holderOf(root);
        // Failing to take the lock means another process holds it now, so the command stops rather
        // than waiting.
        if (port::lockExclusive(found) != 0) {
            port::close(found);
            throw giveUp(stickName(stick) + ": " + who +
                         " is working on this stick right now; nothing was " + untouched +
                         ". Try again when it has finished.");
        }
        // Nobody holds it: its maker ended without removing it, unless a new lock took the name
        // meanwhile.
        if (port::statusAt(root, FILE_NAME, named) == 0 && held.inode == named.inode) {
            staleNote = "the lock file " + std::string(FILE_NAME) + " was left by " + who +
                        ", which ended without removing it; it was taken over";
            port::removeFileAt(root, FILE_NAME);
        }
        port::close(found);
    }
    throw giveUp(stickName(stick) + "/" + FILE_NAME +
                 ": other commands keep taking the lock; nothing was " + untouched);
}

// The name is removed while the lock is still held. A command that opened the file meanwhile gets
// the lock only after close, and its inode check then finds the name gone or replaced, so it
// removes nothing.
StickLock::~StickLock() {
    port::removeFileAt(stick_.rootDescriptor(), FILE_NAME);
    port::close(fd_);
}

// A missing record gives nullopt. A record that cannot be read, is damaged, or describes anything
// but this program's two renames throws, so any record returned has passed recordProblem.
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
    IntentRecord record;
    try {
        const auto json = nlohmann::json::parse(*content);
        record.folder = getName(json, "folder");
        for (const auto& rename : json.at("renames")) {
            record.renames.push_back({getName(rename, "from"), getName(rename, "to")});
        }
        if (record.renames.size() != 2) {
            throw std::runtime_error("it names " + std::to_string(record.renames.size()) +
                                     " renames, not 2");
        }
    } catch (const std::exception& bad) {
        throw std::runtime_error(stickName(stick) + "/" + IntentRecord::FILE_NAME +
                                 ": the record of an interrupted switch is damaged (" + bad.what() +
                                 "); look at the PSP folder, then remove the record by hand");
    }
    if (const std::string problem = recordProblem(record); !problem.empty()) {
        throw std::runtime_error(stickName(stick) + "/" + IntentRecord::FILE_NAME +
                                 ": this record does not describe a switch of this program (" +
                                 problem +
                                 "), so it is not followed and nothing was renamed; look at the "
                                 "PSP folder, then remove the record by hand");
    }
    return record;
}

// The message for a rename that came back with EINVAL, shared by the lock and the record.
std::string noReplaceRefusal(const std::string& stick) {
    return stick +
           ": this file system cannot rename without the risk of replacing what is already "
           "there (it refuses the no-replace rename, as FUSE drivers of FAT do), so nothing was "
           "changed. Mount the stick with the kernel's own FAT driver (mount -t vfat) and try "
           "again.";
}

// Content is flushed in the draft before the rename, so the record never appears under its final
// name half written.
void writeIntentRecord(const sim::MemoryStick& stick, const IntentRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    putName(json, "folder", record.folder);
    json["renames"] = nlohmann::json::array();
    for (const PlannedRename& rename : record.renames) {
        nlohmann::json entry = nlohmann::json::object();
        putName(entry, "from", rename.from);
        putName(entry, "to", rename.to);
        json["renames"].push_back(std::move(entry));
    }
    const std::string text = json.dump(2) + "\n";

    const int root = stick.rootDescriptor();
    port::removeFileAt(root, RECORD_DRAFT);  // a draft left by a command stopped while writing it
    const int fd = port::createAt(root, RECORD_DRAFT);
    if (fd < 0) {
        throw std::runtime_error(
            failure(stick, RECORD_DRAFT, "cannot be made, so nothing is renamed", errno));
    }
    const bool written = writeAll(fd, text) && port::flush(fd) == 0;
    // errno is taken before close, which could overwrite it.
    const int writeError = errno;
    port::close(fd);
    if (!written) {
        port::removeFileAt(root, RECORD_DRAFT);
        throw std::runtime_error(
            failure(stick, RECORD_DRAFT, "cannot be written, so nothing is renamed", writeError));
    }
    // The same kind of rename as the switch's own: a file system that cannot do it says so here,
    // before any folder moves.
    const int renamed = stick.renameNoReplace(root, RECORD_DRAFT, root, IntentRecord::FILE_NAME);
    if (renamed != 0) {
        port::removeFileAt(root, RECORD_DRAFT);
        if (renamed == EINVAL) {
            throw std::runtime_error(noReplaceRefusal(stickName(stick)));
        }
        throw std::runtime_error(failure(stick, IntentRecord::FILE_NAME,
                                         "cannot be put in place, so nothing is renamed", renamed));
    }
    // Flushes the root folder too, so the record's new name has been flushed along with its
    // content.
    port::flush(root);
}

void removeIntentRecord(const sim::MemoryStick& stick) {
    port::removeFileAt(stick.rootDescriptor(), IntentRecord::FILE_NAME);
    // Removing an absent record is not treated as an error.
    port::flush(stick.rootDescriptor());
}

// For example: active, no aside, chosen gives NotStarted; no active, aside, chosen gives
// FirstDone; active, aside, no chosen gives Finished; active alone gives SecondOnly. Every other
// combination, such as none of the three, is Unexplained.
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
        return aside ? InterruptedState::Finished : InterruptedState::SecondOnly;
    }
    return InterruptedState::Unexplained;
}

std::optional<std::string> lockHolder(const sim::MemoryStick& stick) {
    const int root = stick.rootDescriptor();
    const int fd = port::openAt(root, StickLock::FILE_NAME, port::OpenAs::File);
    if (fd < 0) {
        return std::nullopt;
    }
    port::Status status;
    // Only a regular file that another process has locked counts, so a lock file left by an ended
    // process gives nullopt.
    const bool held = port::statusOf(fd, status) == 0 && status.kind == port::Kind::File &&
                      port::lockedByAnother(fd);
    port::close(fd);
    return held ? std::optional<std::string>(holderOf(root)) : std::nullopt;
}

std::optional<InterruptedSwitch> findInterruptedSwitch(const sim::MemoryStick& stick) {
    std::optional<IntentRecord> record;
    std::string problem;
    try {
        record = readIntentRecord(stick);
    } catch (const std::exception& refused) {
        problem = refused.what();
    }
    // Neither a record nor a refusal: no switch was interrupted.
    if (!record && problem.empty()) {
        return std::nullopt;
    }
    // A record whose writer still holds the lock belongs to a switch that is not over.
    if (const auto holder = lockHolder(stick)) {
        return InterruptedSwitch{record.value_or(IntentRecord{}), InterruptedState::InProgress,
                                 *holder};
    }
    if (!record) {
        return InterruptedSwitch{{}, InterruptedState::Refused, problem};
    }
    return InterruptedSwitch{*record, interruptedState(stick, *record), {}};
}

// True only for NotStarted, FirstDone, Finished and SecondOnly.
bool canRepair(InterruptedState state) {
    return state != InterruptedState::Unexplained && state != InterruptedState::InProgress &&
           state != InterruptedState::Refused;
}

std::string repairAdvice(InterruptedState state) {
    return canRepair(state) ? "; `quern switch --repair` puts it right" : "";
}

std::string describeInterrupted(const InterruptedSwitch& found) {
    // Here `problem` holds the holder's name, and for Refused it holds the whole message.
    if (found.state == InterruptedState::InProgress) {
        // Requires that `format` contains "%s": only its first occurrence is replaced, and without
        // one `find` gives npos and `replace` throws std::out_of_range. For example, a format
        // "ms0:/PSP/%s/F" with folder "SAVEDATA_2" gives "ms0:/PSP/SAVEDATA_2/F".
        return "a switch is under way: " + found.problem +
               " holds the stick's lock; look again when it has finished";
    }
    if (found.state == InterruptedState::Refused) {
        return found.problem;
    }
    const IntentRecord& record = found.record;
    const PlannedRename& first = record.renames[0];
    const PlannedRename& second = record.renames[1];
    std::string text = "a switch to " + record.folder + " was interrupted (" + first.from + " -> " +
                       first.to + ", then " + second.from + " -> " + second.to + "): ";
    switch (found.state) {
        case InterruptedState::NotStarted:
            return text + "nothing had been renamed yet";
        case InterruptedState::FirstDone:
            return text + "only the first rename was done, so no folder is called " + first.from +
                   "; " + first.to + " goes back to " + first.from;
        case InterruptedState::Finished:
            return text + "both renames were done";
        case InterruptedState::SecondOnly:
            return text + second.from + " is gone, " + second.to + " is there and no folder was " +
                   "moved aside: the stick had no " + first.from +
                   " before the switch (or the record is not of this stick); nothing to rename";
        case InterruptedState::Unexplained:
        case InterruptedState::InProgress:
        case InterruptedState::Refused:
            break;
    }
    return text + "the folders match neither the state before it nor the one after (" + first.from +
           ", " + first.to + " and " + second.from + " as they are now); look at them and remove " +
           IntentRecord::FILE_NAME + " by hand";
}

std::optional<FolderIdentity> folderIdentity(const sim::MemoryStick& stick,
                                             std::string_view stickPath) {
    // Opens the path as an entry and takes its device and inode, so two paths with equal
    // identities are the same folder. Failure to open or to stat gives nullopt.
    const auto opened = stick.openHost(stickPath, port::OpenAs::Entry);
    if (opened.fd < 0) {
        return std::nullopt;
    }
    port::Status status;
    const bool known = port::statusOf(opened.fd, status) == 0;
    port::close(opened.fd);
    if (!known) {
        return std::nullopt;
    }
    return FolderIdentity{status.device, status.inode};
}

bool isUnfinishedName(std::string_view name) {
    // ".SAVEDATA_3.quern-new" matches; without the leading dot, "x.quern-new" does not.
    return name.starts_with('.') &&
           (name.ends_with(".quern-new") || name.ends_with(".quern-deleting"));
}

bool isTemporaryName(std::string_view name) {
    // Covers lock drafts ("<lock name>.<pid>") and the record draft as well; the lock file's own
    // name has no trailing dot and does not match.
    return isUnfinishedName(name) || name == RECORD_DRAFT ||
           name.starts_with(std::string(StickLock::FILE_NAME) + ".");
}

}  // namespace quern::companion
