// A stored profile removed from a stick mounted on the PC: kept in a backup archive first
// (unless told not to), then moved out of sight with one rename and only then removed, so that a
// kill never leaves half a profile listed. Work only: delete_command says it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/backup/backup_archive.h"
#include "companion/copy_save/copy_save.h"
#include "companion/stick_safety.h"

namespace quern::companion {

struct DeletePlan {
    NamedProfile profile;
    FolderSummary summary;
    std::optional<FolderIdentity> identity;  // the folder shown, whatever its name later
};

// The stored profile `target` names, as `quern list` names it. Throws std::runtime_error when
// none does, or when it is the active save data (which is never deleted).
DeletePlan planDelete(const std::filesystem::path& root, const std::string& target);

struct DeleteRequest {
    std::optional<std::filesystem::path> output;  // the backup as a file a person named
    bool force = false;                           // replace that file
    bool noBackup = false;
    std::string program;  // "quern 0.9.0", for the backup's manifest
    backup::Progress progress;
    std::function<void()> afterSetAside;  // for tests: the profile is out of sight, not removed
};

struct DeleteOutcome {
    std::string backup;  // the file the profile was kept in (a stick path in QUERN_BACKUPS, or
                         // the file asked for); empty with noBackup
    std::vector<std::string> finished;  // leftovers of earlier removals, removed now
    std::optional<std::string> staleLock;
};

// Deletes the planned profile with the stick's lock held. Throws std::runtime_error, deleting
// nothing, when the stick no longer shows the same folder as a stored profile or the backup
// cannot be written.
DeleteOutcome deleteProfile(const std::filesystem::path& root, const DeletePlan& plan,
                            const DeleteRequest& request);

}  // namespace quern::companion
