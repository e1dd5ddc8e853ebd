// Profiles of a stick mounted on the PC kept in backup archives and made again from them: the
// stick's side of backup, restore and verify, with the stick's lock held. Work only: the
// commands (backup_commands) say what happened.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/backup/backup_archive.h"
#include "companion/stick_profiles.h"

namespace quern::companion::backup {

// The listed profile `target` names (as `quern list` names it), or every listed profile when
// none is given, as sources of an archive.
std::vector<ProfileSource> chooseProfiles(const StickProfiles& profiles,
                                          const std::optional<std::string>& target);

// A stick held by one command: its lock taken, with `untouched` saying what was not done when
// that fails ("restored"). Refused, naming what is on the stick, when it is not a stick or a
// switch there was cut short or is under way: nothing changes a stick whose folders may be half
// renamed.
class LockedStick {
  public:
    LockedStick(const std::filesystem::path& root, const std::string& untouched);
    sim::MemoryStick& stick() { return stick_; }
    // A lock left by an ended command, taken over.
    const std::optional<std::string>& staleNote() const { return lock_.staleNote; }

  private:
    sim::MemoryStick stick_;
    StickLock lock_;
};

struct BackupOutcome {
    Manifest manifest;
    std::optional<std::string> staleLock;  // a lock left by an ended command, taken over
};

// Backs up the listed profile `target` (every listed profile when none) of the stick at `root`
// into the archive `output`, a file a person named: never replaced unless `replace`, never left
// half-written. With the stick's lock held. Throws std::runtime_error naming what failed.
BackupOutcome backupToFile(const std::filesystem::path& root,
                           const std::optional<std::string>& target,
                           const std::filesystem::path& output, bool replace,
                           const std::string& program, const Progress& progress = {});

// Writes `sources` as a new archive "<base>.<time>.zip" in the stick's QUERN_BACKUPS folder
// (made when missing), for the commands that keep what they are about to replace or delete. The
// stick's lock must be held. Its stick path ("QUERN_BACKUPS/SAVEDATA_2.20261213-110512.zip").
std::string backupOnStick(const sim::MemoryStick& stick, std::span<const ProfileSource> sources,
                          const std::string& base, const std::string& program,
                          const Progress& progress = {});

struct RestoredProfile {
    std::string archived;  // the folder in the archive: "SAVEDATA_1"
    std::string folder;    // the new stored profile under PSP/: "SAVEDATA_3"
    size_t files = 0;
    uint64_t bytes = 0;
};

struct RestoreOutcome {
    Manifest manifest;
    std::vector<RestoredProfile> restored;
    std::optional<std::string> staleLock;
};

struct RestoreHooks {
    // Given the restored profile's settings file (empty when it has none), gives the one to
    // write instead: how --as renames it. None: the settings stay as archived.
    std::function<std::string(const std::string&)> renamed;
    std::function<void()> beforePlacing;  // for tests: every file is checked, nothing is named
};

// Makes every profile of the archive a new stored profile of the stick at `root`, each under
// the next free SAVEDATA_n name: extracted into a temporary folder beside it, every file checked
// against the manifest, then given its name with one rename that never replaces. The active
// save data and every existing folder are never touched. Throws std::runtime_error naming what
// is wrong; then no new profile is there and nothing is left behind.
RestoreOutcome restoreArchive(const std::filesystem::path& root, const ArchiveFile& archive,
                              const RestoreHooks& hooks = {}, const Progress& progress = {});

// Reads every entry of the archive as restore would, and every byte, writing nothing. Its
// manifest. Throws std::runtime_error naming the first thing wrong.
Manifest verifyArchive(const ArchiveFile& archive, const Progress& progress = {});

}  // namespace quern::companion::backup
