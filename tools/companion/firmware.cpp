/*
 * Finds where each folder named in FIRMWARE_FOLDERS sits among the stick's profile folders and
 * brings the copies into step. findFirmware lists SAVEDATA first and then the listed profiles, and
 * builds one FirmwareFolder per name by locating, summarizing and comparing each copy. The source
 * is the active copy, or else the newest stored one. syncFirmware takes the stick's lock, refuses
 * while an interrupted switch is pending, and works everything out again. It copies the source
 * over each out-of-step copy, moving a differing former copy into BACKUP_FOLDER just before the
 * new one takes its place. copyActiveFirmware fills a newly made profile from the active save
 * data.
 */
#include "companion/firmware.h"

#include <algorithm>
#include <stdexcept>

#include "common/clock_text.h"
#include "companion/stick_safety.h"
#include "profiles/paths.h"
#include "stick_port.h"

namespace fs = std::filesystem;

namespace quern::companion {

namespace {

std::string profilePath(const std::string& profile) {
    return "ms0:/PSP/" + profile;
}

// The copy of `name` in `profile` as the PC spells it; empty when the profile has none.
std::string findCopy(const sim::MemoryStick& stick, const std::string& profile,
                     std::string_view name) {
    // The stick's spelling may differ in case from `name`, and later paths must use the spelling
    // as stored.
    return spelledOnStick(stick, profilePath(profile), name).value_or("");
}

// SAVEDATA, when the stick has it, then every profile folder the module lists or would list
// once others are gone.
std::vector<std::string> profileFolders(sim::MemoryStick& stick) {
    std::vector<std::string> folders;
    // SAVEDATA is included only when it resolves to a folder, so a file of that name is skipped.
    if (const auto active = stick.resolve(ROOT_DIR ACTIVE_FOLDER);
        active && sim::port::isFolder(*active)) {
        folders.emplace_back(ACTIVE_FOLDER);
    }
    for (const ProfileEntry& entry : profileEntries(stick)) {
        // Entries in any other role are left out.
        if (entry.role == EntryRole::Listed || entry.role == EntryRole::BeyondLimit) {
            folders.push_back(entry.name);
        }
    }
    return folders;
}

FirmwareFolder firmwareFolder(const sim::MemoryStick& stick,
                              const std::vector<std::string>& profiles, std::string_view name) {
    FirmwareFolder firmware{std::string(name), {}, std::nullopt};
    for (const std::string& profile : profiles) {
        FirmwareCopy copy;
        copy.profile = profile;
        copy.folder = findCopy(stick, profile, name);
        // A profile without a copy keeps the default state, Missing, and an empty summary.
        if (!copy.folder.empty()) {
            try {
                copy.summary = summarizeFolder(stick, profilePath(profile) + "/" + copy.folder);
                // Same is provisional: readable, but not yet compared with the source.
                copy.state = CopyState::Same;  // until compared with the source
            } catch (const std::exception& failure) {
                copy.state = CopyState::Unreadable;
                copy.problem = failure.what();
            }
        }
        firmware.copies.push_back(std::move(copy));
    }
    const auto readable = [](const FirmwareCopy& copy) { return copy.state == CopyState::Same; };
    // When SAVEDATA holds a copy, only that copy can be the source. If it cannot be read, there is
    // no source, and no stored copy is used instead.
    if (!firmware.copies.empty() && firmware.copies[0].profile == ACTIVE_FOLDER &&
        !firmware.copies[0].folder.empty()) {
        if (readable(firmware.copies[0])) {
            firmware.source = 0;
        }
    } else {
        for (size_t i = 0; i < firmware.copies.size(); ++i) {
            const FirmwareCopy& copy = firmware.copies[i];
            if (readable(copy) &&
                (!firmware.source ||
                 copy.summary.newest > firmware.copies[*firmware.source].summary.newest)) {
                firmware.source = i;
            }
        }
    }
    if (!firmware.source) {
        // With no source, nothing is compared, and readable copies stay Same.
        return firmware;
    }
    FirmwareCopy& source = firmware.copies[*firmware.source];
    source.state = CopyState::Source;
    const std::string sourcePath = profilePath(source.profile) + "/" + source.folder;
    for (FirmwareCopy& copy : firmware.copies) {
        // The source now reads Source and is skipped, as are Missing and Unreadable copies.
        if (copy.state != CopyState::Same) {
            continue;
        }
        try {
            if (!sameFolderContent(stick, sourcePath,
                                   profilePath(copy.profile) + "/" + copy.folder)) {
                copy.state = CopyState::Differs;
            }
        } catch (const std::exception& failure) {
            copy.state = CopyState::Unreadable;
            copy.problem = failure.what();
        }
    }
    return firmware;
}

}  // namespace

std::string backupTimestamp() {
    // The format yields names such as "20261213-110512", which sort by time.
    return nowAs("%Y%m%d-%H%M%S", Zone::Local);
}

namespace {

// A name under BACKUP_FOLDER that nothing has yet.
std::string backupPath(const sim::MemoryStick& stick, const FirmwareCopy& copy,
                       const std::string& name) {
    // The name is "ms0:/QUERN_BACKUPS/<profile>.<name>.<timestamp>"; when it is taken, ".2", ".3"
    // and so on are tried until a free one is found.
    const std::string base = std::string("ms0:/") + BACKUP_FOLDER + "/" + copy.profile + "." +
                             name + "." + backupTimestamp();
    std::string path = base;
    for (int n = 2; stick.resolve(path); ++n) {
        path = base + "." + std::to_string(n);
    }
    return path;
}

}  // namespace

std::vector<std::string> copyActiveFirmware(const sim::MemoryStick& stick,
                                            const std::string& profile) {
    std::vector<std::string> copied;
    // Copies land under the module's spelling of the name, not the active copy's spelling.
    for (const char* name : FIRMWARE_FOLDERS) {
        const std::string active = findCopy(stick, ACTIVE_FOLDER, name);
        if (!active.empty()) {
            copyFolder(stick, profilePath(ACTIVE_FOLDER) + "/" + active, profilePath(profile),
                       name);
            copied.emplace_back(name);
        }
    }
    return copied;
}

bool FirmwareFolder::activeHasIt() const {
    // The same test firmwareFolder uses when choosing the active copy as the source.
    return !copies.empty() && copies[0].profile == ACTIVE_FOLDER && !copies[0].folder.empty();
}

std::vector<const FirmwareCopy*> FirmwareFolder::outOfStep() const {
    std::vector<const FirmwareCopy*> found;
    // Without a source there is nothing to match, so even Missing copies are not reported.
    if (source) {
        for (const FirmwareCopy& copy : copies) {
            if (copy.state == CopyState::Missing || copy.state == CopyState::Differs) {
                found.push_back(&copy);
            }
        }
    }
    return found;
}

std::vector<FirmwareFolder> findFirmware(const fs::path& root, ListingOrder order) {
    // Refuses a root that is not a stick before the simulated stick is opened.
    requireStick(root);
    sim::MemoryStick stick(root, order);
    const std::vector<std::string> profiles = profileFolders(stick);
    std::vector<FirmwareFolder> found;
    for (const char* name : FIRMWARE_FOLDERS) {
        FirmwareFolder firmware = firmwareFolder(stick, profiles, name);
        // A firmware name no profile holds is left out entirely.
        if (std::any_of(firmware.copies.begin(), firmware.copies.end(),
                        [](const FirmwareCopy& copy) { return !copy.folder.empty(); })) {
            found.push_back(std::move(firmware));
        }
    }
    return found;
}

std::vector<FirmwareCopied> syncFirmware(const fs::path& root,
                                         const std::function<void()>& beforeEach) {
    requireStick(root);
    sim::MemoryStick stick(root, ListingOrder::AsStored);
    // The lock is held for the whole sync, including the re-reading below.
    const StickLock lock(stick, "copied");
    // A pending switch must be repaired first, and the check comes before anything is copied.
    if (readIntentRecord(stick)) {
        throw std::runtime_error(root.string() +
                                 ": an interrupted switch must be put right first (quern switch "
                                 "--repair); nothing was copied");
    }
    // Worked out again under the lock: what was shown may have changed meanwhile.
    std::vector<FirmwareCopied> done;
    // Everything is worked out again here, so copies that came into step meanwhile are skipped.
    for (const FirmwareFolder& firmware : findFirmware(root)) {
        if (!firmware.source) {
            continue;
        }
        const FirmwareCopy& source = firmware.copies[*firmware.source];
        const std::string from = profilePath(source.profile) + "/" + source.folder;
        for (const FirmwareCopy* copy : firmware.outOfStep()) {
            if (beforeEach) {
                beforeEach();
            }
            FirmwareCopied step{copy->profile, firmware.name, source.profile, {}, {}};
            // The former copy is moved aside only once the new one is complete beside it, so
            // the profile is without one for no longer than two renames.
            const auto moveFormerAside = [&] {
                // A Missing copy has nothing to move aside.
                if (copy->state == CopyState::Differs) {
                    const std::string backup = backupPath(stick, *copy, firmware.name);
                    moveFolder(stick, profilePath(copy->profile) + "/" + copy->folder, backup);
                    // Set only after the move succeeds, so the handler below knows whether the
                    // profile has lost its copy.
                    step.backup = backup;  // only once it is there
                }
            };
            try {
                step.copied = copyFolder(stick, from, profilePath(copy->profile), firmware.name,
                                         moveFormerAside);
            } catch (const std::exception& failure) {
                if (step.backup.empty()) {
                    // A failure before the former copy moved leaves that profile as it was, so the
                    // error passes on unchanged.
                    throw;
                }
                throw std::runtime_error(std::string(failure.what()) + "; its former copy is in " +
                                         stickPath(step.backup) + ", and until it has one the " +
                                         "module does not switch to " + copy->profile);
            }
            // Turned into the path shown to a person; it stays empty when nothing was moved.
            step.backup = step.backup.empty() ? "" : stickPath(step.backup);
            done.push_back(std::move(step));
        }
    }
    return done;
}

}  // namespace quern::companion
