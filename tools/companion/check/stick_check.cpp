// The whole stick: which folders the module lists, and each listed profile's files.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "common/regular_file.h"
#include "companion/check/check.h"
#include "companion/drawn_text.h"
#include "companion/folder_copy.h"
#include "companion/install/plugin_status.h"
#include "companion/stick_profiles.h"
#include "companion/stick_switch.h"
#include "console.h"
#include "profiles/discovery.h"
#include "profiles/paths.h"
#include "profiles/settings_file.h"
#include "profiles/switching.h"
#include "stick_port.h"

namespace quern::check {

namespace {

// Files larger than this get a word on how much of them the module reads.
constexpr uint64_t LARGE_FILE = 1024 * 1024;

// A file of the stick opened as the module would find it, without following a link and without
// waiting on a FIFO; or why the module cannot read it.
struct OpenedFile {
    // -1 means nothing is open; the destructor closes only a non-negative descriptor.
    int fd = -1;
    uint64_t size = 0;
    // Set only when the open failed with ENOENT, and then `problem` is set as well, so callers
    // must test `missing` before `problem`.
    bool missing = false;
    std::string problem;
    ~OpenedFile() {
        if (fd >= 0) {
            sim::port::close(fd);
        }
    }
};

// Readable means `fd >= 0` with an empty `problem`. When the open succeeds but the status call
// fails or the entry is not a regular file, the descriptor is still kept, so the destructor closes
// it, and `size` stays 0.
void openStickFile(const sim::MemoryStick& stick, const std::string& path, OpenedFile& file) {
    const auto opened = stick.openHost("ms0:/" + path, sim::port::OpenAs::File);
    if (opened.fd < 0) {
        file.missing = opened.error == ENOENT;
        // Every failed open gets a message, including ENOENT; ELOOP gets its own wording because
        // the open does not follow links.
        file.problem = opened.error == ELOOP
                           ? "a symbolic link, which the stick does not follow"
                           : std::string("cannot be read (") + std::strerror(opened.error) + ")";
        return;
    }
    file.fd = opened.fd;
    sim::port::Status status;
    if (sim::port::statusOf(file.fd, status) != 0) {
        // The status call's failure is read from `errno`, not from a returned code.
        file.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    } else if (status.kind != sim::port::Kind::File) {
        file.problem = fileKind(status.kind) + ", not a file: the module cannot read it";
    } else {
        // `size` is filled only for a regular file.
        file.size = status.size;
    }
}

// Reads up to `length` bytes from offset `start`. A short read shrinks the string, so 100 bytes
// asked with 40 left gives 40. A zero or negative count gives an empty string, so a read error
// looks like end of file to the caller.
std::string readAt(int fd, uint64_t start, size_t length) {
    std::string bytes(length, '\0');
    const long count = sim::port::readAt(fd, bytes.data(), length, start);
    bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return bytes;
}

void append(std::vector<Finding>& to, std::vector<Finding> from) {
    // The elements of `from` are moved onto the end of `to`, keeping their order.
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The settings file and picture of one save-data folder, found as the module finds them. Each is
// read as the module reads it: the settings block by block, of the picture only its head.
void checkFolder(sim::MemoryStick& stick, const std::string& folder,
                 std::vector<Finding>& findings) {
    // The settings path comes from the module's path format filled with the folder, then turned
    // into a path under the stick.
    const std::string settingsPath =
        companion::stickPath(companion::profileFilePath(SETTINGS_FILE_PATH_FORMAT, folder));
    OpenedFile settings;
    openStickFile(stick, settingsPath, settings);
    // Branch order matters: a missing file also carries a `problem` text, and testing `missing`
    // first turns it into a note instead of a problem.
    if (settings.missing) {
        findings.push_back({settingsPath, 0, Severity::Note,
                            std::string("no settings file: the profile is shown as \"") +
                                DEFAULT_NAME +
                                "\" with the default colours, position and buttons"});
    } else if (!settings.problem.empty()) {
        findings.push_back(
            {settingsPath, 0, Severity::Problem, settings.problem + "; the defaults are used"});
    } else if (settings.fd >= 0 && settings.problem.empty()) {
        // Reached only when the open and the status call both succeeded. The reader lambda
        // captures the descriptor number by value; the descriptor stays open until `settings` is
        // destroyed at the end of this function.
        const int fd = settings.fd;
        append(findings,
               checkSettings(
                   settingsPath,
                   [fd](uint64_t start, size_t length) { return readAt(fd, start, length); },
                   settings.size));
        // A strict comparison: a file of exactly 1048576 bytes gets no note.
        if (settings.size > LARGE_FILE) {
            findings.push_back({settingsPath, 0, Severity::Note,
                                "the file has " + std::to_string(settings.size) +
                                    " bytes: the module reads it to the end (or to a NUL byte) "
                                    "100 bytes at a time, which takes the console long"});
        }
    }
    const std::string picturePath =
        companion::stickPath(companion::profileFilePath(PICTURE_FILE_PATH_FORMAT, folder));
    OpenedFile picture;
    openStickFile(stick, picturePath, picture);
    // Unlike the settings file, readability is tested first here. A missing picture has `fd < 0`,
    // so it falls through to the next branch.
    if (picture.fd >= 0 && picture.problem.empty()) {
        // Only the head is read. A file shorter than PICTURE_HEAD_SIZE yields a shorter span, and
        // `checkPicture` is also given the full size to judge against.
        const std::string head = readAt(picture.fd, 0, PICTURE_HEAD_SIZE);
        append(findings,
               checkPicture(picturePath,
                            std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()),
                            picture.size));
        if (picture.size > LARGE_FILE) {
            findings.push_back({picturePath, 0, Severity::Note,
                                "the file has " + std::to_string(picture.size) +
                                    " bytes: the module reads only its header and 40 rows of "
                                    "pixels, at most a few kilobytes"});
        }
    } else if (picture.missing) {
        findings.push_back(
            {picturePath, 0, Severity::Note, "no picture: a square of the box colour is shown"});
    } else {
        // Covers every other failure: an open refused for a reason other than ENOENT, a failed
        // status call, or an entry that is not a regular file.
        findings.push_back({picturePath, 0, Severity::Problem,
                            picture.problem + "; a square of the box colour is shown"});
    }
}

// The names a switch gives the active folder: the first SAVEDATA_n that the module's own search
// over its table leaves free; when the stick refuses it because a file or an unlisted folder has
// it, the next such name. `onStick` are the names under PSP/ that the table does not list.
void checkFreeName(const std::filesystem::path& root, sim::MemoryStick::ListingOrder order,
                   const std::vector<std::string>& onStick, std::vector<Finding>& findings) {
    // The console is not used by name; it is kept alive while `scanProfiles` and `findFreeNumber`
    // run.
    const sim::Console console(root, order);
    scanProfiles();
    std::vector<std::string> blocking;
    // Each turn takes the next number the module's search leaves free, starting one past the last.
    // The loop ends when the search returns NO_FREE_NAME.
    for (int32_t n = findFreeNumber(0); n != NO_FREE_NAME; n = findFreeNumber(n + 1)) {
        // ACTIVE_FOLDER is a string literal here, joined to "_" before the number is appended.
        const std::string candidate = ACTIVE_FOLDER "_" + std::to_string(n);
        // The comparison ignores letter case, as the stick's FAT does, so a folder "savedata_3"
        // holds SAVEDATA_3.
        const auto holder = std::find_if(onStick.begin(), onStick.end(), [&](const auto& name) {
            return sim::MemoryStick::sameNameIgnoringCase(name, candidate);
        });
        // The first candidate nobody holds is the name the switch would get. Notes are written
        // only if earlier candidates were refused. If SAVEDATA_0 is held by a file "savedata_0"
        // and SAVEDATA_1 is free, one note goes on PSP/savedata_0 naming SAVEDATA_1; if SAVEDATA_0
        // is free, nothing is reported.
        if (holder == onStick.end()) {
            for (const std::string& name : blocking) {
                findings.push_back({"PSP/" + name, 0, Severity::Note,
                                    "it bears a name the next switch would give the active folder "
                                    "and the module does not list it: the stick refuses that name, "
                                    "and the module will use " +
                                        candidate + " instead"});
            }
            return;
        }
        blocking.push_back(*holder);
    }
    // Reached only when every free number was held on the stick. If the module's search found no
    // free number at all, `blocking` is empty and this function reports nothing.
    if (!blocking.empty()) {
        findings.push_back({"PSP", 0, Severity::Problem,
                            "every name from SAVEDATA_0 to SAVEDATA_" +
                                std::to_string(FREE_NAME_COUNT - 1) +
                                " that the module could give the active folder is taken on the "
                                "stick: no switch can happen"});
    }
}

// Names that differ only in letter case: a PC keeps them apart, the console's FAT cannot.
void checkLetterCaseTwins(const std::vector<sim::MemoryStick::HostEntry>& entries,
                          std::vector<Finding>& findings) {
    // Each pair is compared once, and the finding goes on the later entry. Three names alike in
    // case give three findings: pairs (0,1), (0,2) and (1,2).
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = i + 1; j < entries.size(); ++j) {
            if (sim::MemoryStick::sameNameIgnoringCase(entries[i].name, entries[j].name)) {
                findings.push_back(
                    {"PSP/" + entries[j].name, 0, Severity::Problem,
                     "differs from PSP/" + entries[i].name +
                         " only in letter case: the console's FAT cannot hold both, the module "
                         "sees only one, and a switch that needs either name is refused"});
            }
        }
    }
}

// Profiles of one name look alike in the overlay, and a command given the name cannot tell them
// apart.
void checkSameNames(const companion::StickProfiles& profiles, std::vector<Finding>& findings) {
    // Each group holds entry numbers of profiles that share a name. Its first member is the
    // reference, and every other member gets one finding on its own settings file. A group of
    // three gives two findings, each naming the first.
    for (const std::vector<int>& group : companion::sameNames(profiles)) {
        const Profile& first = companion::listedEntry(profiles, group.front()).profile;
        for (size_t i = 1; i < group.size(); ++i) {
            const Profile& twin = companion::listedEntry(profiles, group[i]).profile;
            findings.push_back(
                {companion::stickPath(
                     companion::profileFilePath(SETTINGS_FILE_PATH_FORMAT, twin.folder)),
                 0, Severity::Problem,
                 "the name \"" + companion::drawnText(twin.name) + "\" is also the name of " +
                     first.folder + " (entry " + std::to_string(group.front()) +
                     "): the overlay shows the two alike, and a command given the name cannot "
                     "tell them apart; give one of them another name (`quern edit --stick STICK " +
                     std::string(twin.folder) + " --name NAME`)"});
        }
    }
}

// Drafts of copies and folders set aside for removal are the work of a command under way, or
// of one cut short; only the second is worth a word.
void checkLeftovers(const sim::MemoryStick& stick, std::vector<Finding>& findings) {
    // A lock held means the leftovers may belong to a command still running, so none of them is
    // reported.
    if (companion::lockHolder(stick)) {
        return;
    }
    for (const std::string& path : companion::findLeftovers(stick)) {
        findings.push_back(
            {path, 0, Severity::Note,
             path.ends_with(".quern-new")
                 ? "an unfinished copy, left by a command that was cut short; the original is "
                   "where it was. `quern switch --stick STICK --repair` removes it"
                 : "a folder a removal set aside and did not finish removing, left by a command "
                   "that was cut short. `quern switch --stick STICK --repair` removes it"});
    }
}

}  // namespace

std::vector<Finding> checkStick(const std::filesystem::path& root,
                                sim::MemoryStick::ListingOrder order) {
    // The stick is required before anything on it is opened, so a wrong root fails here with an
    // exception.
    companion::requireStick(root);
    sim::MemoryStick stick(root, order);

    std::vector<Finding> findings;
    const auto interrupted = companion::findInterruptedSwitch(stick);
    // Only an InProgress record softens the findings below to notes; any other interrupted state
    // makes them problems.
    const bool underWay =
        interrupted && interrupted->state == companion::InterruptedState::InProgress;
    if (interrupted) {
        findings.push_back({companion::IntentRecord::FILE_NAME, 0,
                            underWay ? Severity::Note : Severity::Problem,
                            companion::describeInterrupted(*interrupted) +
                                companion::repairAdvice(interrupted->state)});
    }
    // ROOT_DIR and ACTIVE_FOLDER are joined as literals. Anything that is not a folder, or a path
    // that does not resolve, counts as no SAVEDATA.
    const auto active = stick.resolve(ROOT_DIR ACTIVE_FOLDER);
    if (!active || !sim::port::isFolder(*active)) {
        findings.push_back(
            {"PSP/SAVEDATA", 0, underWay ? Severity::Note : Severity::Problem,
             underWay ? "no SAVEDATA folder while the switch under way is between its renames"
                      : "no SAVEDATA folder: there is no active save data, and the module shows "
                        "the defaults for it; a switch to any profile gives the stick one again "
                        "(`quern switch --stick STICK PROFILE`, or the overlay)"});
    } else {
        checkFolder(stick, "SAVEDATA", findings);
        checkSaves(stick, "SAVEDATA", findings);
    }

    std::vector<std::string> listed;
    std::vector<std::string> unlisted;
    for (const companion::ProfileEntry& found : companion::profileEntries(stick)) {
        const std::string& name = found.name;
        // Each entry falls into exactly one role. BeyondLimit folders are gathered and reported
        // together after the loop; every other role is handled on the spot.
        switch (found.role) {
            case companion::EntryRole::File:
                findings.push_back(
                    {"PSP/" + name, 0, Severity::Note, "a file, not a folder: not a profile"});
                break;
            case companion::EntryRole::BeyondLimit:
                unlisted.push_back(name);
                break;
            case companion::EntryRole::NameTooLong:
                // Reports both the name's length and the limit, so a reader can see how far over
                // it is.
                findings.push_back({"PSP/" + name, 0, Severity::Problem,
                                    "the folder name has " + std::to_string(name.size()) +
                                        " characters, more than " +
                                        std::to_string(MAX_FOLDER_LENGTH) +
                                        ": the module skips it and leaves entry " +
                                        std::to_string(found.entry) + " empty"});
                break;
            case companion::EntryRole::Listed:
                // Only listed names are remembered; the PSP listing below uses them to leave out
                // what the table holds.
                listed.push_back(name);
                checkFolder(stick, name, findings);
                checkSaves(stick, name, findings);
                break;
        }
    }
    if (!unlisted.empty()) {
        std::string names;
        for (const std::string& name : unlisted) {
            // Joins the names with ", ", giving "A, B, C" with no separator before the first.
            names += (names.empty() ? "" : ", ") + name;
        }
        findings.push_back({"PSP", 0, Severity::Problem,
                            "more than " + std::to_string(MAX_PROFILES - 1) +
                                " profile folders: the module does not list " + names});
    }
    // `onStick` keeps every entry under PSP/ whose name is not exactly, letter case included, one
    // of the listed folders: files as well as unlisted folders.
    const auto psp = stick.listHost("ms0:/PSP");
    std::vector<std::string> onStick;
    for (const auto& entry : psp.entries) {
        if (std::find(listed.begin(), listed.end(), entry.name) == listed.end()) {
            onStick.push_back(entry.name);
        }
    }
    // The remaining checks append in this order, so findings come out in this order too. Profiles
    // are read again here through `readProfiles`, apart from the `stick` object.
    checkFreeName(root, order, onStick, findings);
    checkLetterCaseTwins(psp.entries, findings);
    checkFirmware(root, order, findings);
    checkSameNames(companion::readProfiles(root, order), findings);
    checkLeftovers(stick, findings);
    append(findings, install::pluginFindings(root));
    return findings;
}

std::string format(const Finding& finding) {
    std::string text = finding.file;
    if (finding.line > 0) {
        text += ":" + std::to_string(finding.line);
    }
    text += finding.severity == Severity::Problem ? ": problem: " : ": note: ";
    return text + finding.message;
}

}  // namespace quern::check
