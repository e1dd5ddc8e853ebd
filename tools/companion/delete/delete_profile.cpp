/*
 * Plans and carries out the removal of one stored profile folder. planDelete reads the listing
 * without a lock and finds the entry `target` names. It refuses the active folder and records the
 * folder's size summary and identity. deleteProfile then takes the stick's lock and requires that
 * the same folder, by identity, is still a listed profile. It finishes leftovers of earlier
 * removals, writes the backup, and only then removes the folder, so a failing backup leaves the
 * profile in place.
 */
#include "companion/delete/delete_profile.h"

#include <stdexcept>

#include "common/output_file.h"
#include "common/signal_block.h"
#include "companion/backup/backup.h"
#include "companion/drawn_text.h"
#include "companion/firmware.h"
#include "profiles/paths.h"

namespace fs = std::filesystem;

namespace quern::companion {

namespace {

std::string profilePath(const std::string& folder) {
    // "SAVEDATA_2" becomes "ms0:/PSP/SAVEDATA_2", the stick path the simulated stick resolves.
    return "ms0:/PSP/" + folder;
}

}  // namespace

DeletePlan planDelete(const fs::path& root, const std::string& target) {
    const StickProfiles profiles = readProfiles(root);
    // The entry number is matched against every listed profile; when none carries it, the throw
    // after the loop names the target.
    const int entry = findEntry(profiles, target);
    for (const ListedProfile& listed : profiles.entries) {
        if (listed.entry != entry) {
            continue;
        }
        const NamedProfile profile{listed.profile.folder, drawnText(listed.profile.name)};
        // Refused here, before any lock or backup, so nothing is touched.
        if (profile.folder == ACTIVE_FOLDER) {
            throw std::runtime_error(
                "PSP/" ACTIVE_FOLDER " (" + printable(profile.name) +
                ") is the active save data, which is never deleted; switch to another profile "
                "first; nothing was deleted");
        }
        const sim::MemoryStick stick(root, sim::MemoryStick::ListingOrder::AsStored);
        return {profile, summarizeFolder(stick, profilePath(profile.folder)),
                folderIdentity(stick, profilePath(profile.folder))};
    }
    throw std::runtime_error("no profile is listed as " + printable(target));
}

DeleteOutcome deleteProfile(const fs::path& root, const DeletePlan& plan,
                            const DeleteRequest& request) {
    backup::LockedStick locked(root, "deleted");
    const sim::MemoryStick& stick = locked.stick();
    const std::string folder = profilePath(plan.profile.folder);
    // Looked at again under the lock: the folder asked about, still a stored profile.
    bool listed = false;
    for (const ListedProfile& each : readProfiles(root).entries) {
        // Only an entry other than 0 counts as a stored profile; the list is read again from the
        // stick, not taken from the plan.
        listed = listed || (each.profile.folder == plan.profile.folder && each.entry != 0);
    }
    // A plan with no identity has nothing to compare against, so it is refused like a changed
    // folder.
    if (!listed || !plan.identity || folderIdentity(stick, folder) != plan.identity) {
        throw std::runtime_error("PSP/" + plan.profile.folder +
                                 " changed since it was looked at; nothing was deleted");
    }
    DeleteOutcome outcome{{}, {}, locked.staleNote()};
    const std::string backups = std::string("ms0:/") + BACKUP_FOLDER;
    // Leftovers are finished under PSP and under the backup folder, each only when that folder
    // resolves; every name is reported back as a stick path.
    for (const std::string& each : {std::string("ms0:/PSP"), backups}) {
        if (stick.resolve(each)) {
            for (const std::string& name : finishRemovals(stick, each)) {
                outcome.finished.push_back(stickPath(each + "/" + name));
            }
        }
    }
    const backup::ProfileSource source{plan.profile.folder, plan.profile.name, false, {}};
    if (request.output) {
        FileDraft draft(*request.output, request.force);
        // The archive is written into a draft first, so a failure leaves any existing output file
        // as it was.
        backup::writeArchive(stick, {&source, 1}, draft, request.program, request.progress);
        // The commit happens while the SignalBlock is alive.
        const SignalBlock signals;
        draft.commit();
        outcome.backup = request.output->string();
    } else if (!request.noBackup) {
        outcome.backup = backup::backupOnStick(stick, {&source, 1}, plan.profile.folder,
                                               request.program, request.progress);
    }
    // Removal comes last: any throw above leaves the profile listed and whole.
    removeFolder(stick, folder, request.afterSetAside);
    return outcome;
}

}  // namespace quern::companion
