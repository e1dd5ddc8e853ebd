/*
 * Copies a game's save folders from one listed profile into another on a mounted stick, with the
 * stick's lock held throughout. copySave resolves both profiles, finishes removals left over from
 * earlier runs, then asks savesNamed which folders to copy and heldAs what the target already
 * holds under each name. All copies being replaced are archived together before anything is
 * written. Each new copy is built beside the old one, the old one moves aside in copyFolder's
 * callback, and after a failure it is moved back and the message names the saves already copied.
 */
#include "companion/copy_save/copy_save.h"

#include <algorithm>
#include <stdexcept>

#include "common/command_errors.h"
#include "common/signal_block.h"
#include "companion/backup/backup.h"
#include "companion/drawn_text.h"
#include "companion/firmware.h"
#include "profiles/paths.h"

namespace fs = std::filesystem;

namespace quern::companion {

namespace {

using sim::MemoryStick;

// The module's path of a folder directly under PSP: "SAVEDATA_2" gives "ms0:/PSP/SAVEDATA_2".
std::string profilePath(const std::string& folder) {
    return "ms0:/PSP/" + folder;
}

// Resolves the target as `quern list` names it and pairs its folder with its name made printable
// by drawnText, for messages.
NamedProfile namedEntry(const StickProfiles& profiles, const std::string& target) {
    const Profile& profile = listedEntry(profiles, findEntry(profiles, target)).profile;
    return {profile.folder, drawnText(profile.name)};
}

// The size test comes first so substr never runs past a shorter text; "ULUS10041DATA" begins with
// "ulus10041".
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           MemoryStick::sameNameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The save folders of `from` that `save` names, as the PC spells them.
std::vector<std::string> savesNamed(const MemoryStick& stick, const NamedProfile& from,
                                    const std::string& save) {
    const auto listing = stick.listHost(profilePath(from.folder));
    if (listing.error != 0) {
        throw std::runtime_error(profileText(from) + ": cannot be read");
    }
    // An exact name in any letter case wins and gives that one folder; only when none matches and
    // `save` is a game ID are prefix matches gathered.
    for (const auto& entry : listing.entries) {
        if (!MemoryStick::sameNameIgnoringCase(entry.name, save)) {
            continue;
        }
        if (MemoryStick::sameNameIgnoringCase(entry.name, SETTINGS_DIR)) {
            throw UsageError(printable(save) + " is the profile's own settings folder, which " +
                             "stays with its profile (`quern edit` changes it)");
        }
        if (!entry.folder) {
            throw std::runtime_error("PSP/" + from.folder + "/" + printable(entry.name) +
                                     ": not a folder; only save folders are copied");
        }
        return {entry.name};
    }
    std::vector<std::string> saves;
    // Prefix matching skips files and the settings folder, and the result is sorted so copies run,
    // and are reported, in name order.
    if (isGameId(save)) {
        for (const auto& entry : listing.entries) {
            if (entry.folder && startsWithIgnoringCase(entry.name, save) &&
                !MemoryStick::sameNameIgnoringCase(entry.name, SETTINGS_DIR)) {
                saves.push_back(entry.name);
            }
        }
    }
    std::sort(saves.begin(), saves.end());
    if (saves.empty()) {
        throw UsageError(profileText(from) + " holds no save folder " +
                         (isGameId(save) ? "of the game " : "called ") + printable(save));
    }
    return saves;
}

// What `to` holds under the name of `save`, as it spells it; empty when nothing.
std::string heldAs(const MemoryStick& stick, const NamedProfile& to, const std::string& save) {
    // Returns the target's own spelling, so a copy held as "ulus10041" is set aside and archived
    // under that name; a file of that name stops the copy because only folders are replaced.
    for (const auto& entry : stick.listHost(profilePath(to.folder)).entries) {
        if (MemoryStick::sameNameIgnoringCase(entry.name, save)) {
            if (!entry.folder) {
                throw std::runtime_error("PSP/" + to.folder + "/" + printable(entry.name) +
                                         ": not a folder, which is never replaced");
            }
            return entry.name;
        }
    }
    return {};
}

}  // namespace

std::string profileText(const NamedProfile& profile) {
    return "PSP/" + printable(profile.folder) + " (" + printable(profile.name) + ")";
}

// Exactly nine characters, four ASCII letters then five digits in either case: "ULUS10041" is
// true, "ULUS1004A" and "ULUS1004" are false.
bool isGameId(std::string_view text) {
    if (text.size() != 9) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (i < 4 ? !letter : !digit) {
            return false;
        }
    }
    return true;
}

CopySaveOutcome copySave(const fs::path& root, const std::string& save, const std::string& from,
                         const std::string& to, bool replace, const std::string& program) {
    // The lock lives until return or throw, so reading profiles, the backup and every copy happen
    // under it.
    backup::LockedStick locked(root, "copied");
    const MemoryStick& stick = locked.stick();
    const StickProfiles profiles = readProfiles(root);
    CopySaveOutcome outcome{namedEntry(profiles, from), namedEntry(profiles, to), {}, {}, {},
                            locked.staleNote()};
    // Folders are compared, not targets, because an entry number and a profile name can name the
    // same profile.
    if (outcome.from.folder == outcome.to.folder) {
        throw UsageError("--from and --to name the same profile, " + profileText(outcome.from));
    }
    const std::string backups = std::string("ms0:/") + BACKUP_FOLDER;
    // Leftovers of earlier removals are finished in PSP and, when it exists, the backup folder,
    // and recorded for the report.
    for (const std::string& folder : {std::string("ms0:/PSP"), backups}) {
        if (stick.resolve(folder)) {
            for (const std::string& name : finishRemovals(stick, folder)) {
                outcome.finished.push_back(stickPath(folder + "/" + name));
            }
        }
    }
    std::vector<std::string> replaced;
    // This first pass writes nothing, so one held folder without `replace` aborts before any copy
    // or archive is made.
    for (const std::string& name : savesNamed(stick, outcome.from, save)) {
        const std::string held = heldAs(stick, outcome.to, name);
        if (!held.empty() && !replace) {
            throw std::runtime_error(profileText(outcome.to) + " holds " + printable(held) +
                                     " already; --replace replaces it, after keeping it in " +
                                     BACKUP_FOLDER + "/; nothing was copied");
        }
        outcome.copies.push_back({name, held, {}});
        if (!held.empty()) {
            replaced.push_back(held);
        }
    }
    // Every copy to be replaced goes into one archive labelled by target folder and save, such as
    // "SAVEDATA_2.ULUS10041", marked active when the target is the active folder.
    if (!replaced.empty()) {
        const backup::ProfileSource kept{outcome.to.folder, outcome.to.name,
                                         outcome.to.folder == ACTIVE_FOLDER, replaced};
        outcome.backup =
            backup::backupOnStick(stick, {&kept, 1}, outcome.to.folder + "." + save, program);
    }
    const std::string target = profilePath(outcome.to.folder);
    for (size_t i = 0; i < outcome.copies.size(); ++i) {
        SaveCopied& copy = outcome.copies[i];
        std::string aside;
        try {
            // The former copy moves aside only once the new one is complete beside it.
            copy.copied = copyFolder(
                stick, profilePath(outcome.from.folder) + "/" + copy.save, target, copy.save, [&] {
                    if (!copy.replaced.empty()) {
                        aside = setAside(stick, target + "/" + copy.replaced, backups);
                    }
                });
        } catch (const std::exception& failure) {
            // If the old copy was already aside, it is moved back with signals blocked; should
            // that fail, the message points to both the aside folder and the archive.
            std::string what = failure.what();
            if (!aside.empty()) {
                const SignalBlock signals;
                try {
                    moveFolder(stick, aside, target + "/" + copy.replaced);
                    what += "; " + copy.replaced + " was put back as it was";
                } catch (const std::exception& back) {
                    what += "; the former copy is in " + stickPath(aside) + " (" + back.what() +
                            ") and in " + outcome.backup;
                }
            }
            std::string done;
            // Copies before index i finished and stay on the stick, so they are named in the
            // message.
            for (size_t j = 0; j < i; ++j) {
                done += (done.empty() ? "" : ", ") + outcome.copies[j].save;
            }
            throw std::runtime_error(
                what + (done.empty() ? "; nothing was copied" : "; copied before it: " + done));
        }
        // The set-aside copy is removed only once its replacement is complete.
        if (!aside.empty()) {
            removeSetAside(stick, aside);
        }
    }
    return outcome;
}

}  // namespace quern::companion
