// The folders a custom firmware keeps inside the active save data (FIRMWARE_FOLDERS: ARK-4's
// ARK_01234). The module never switches to a profile that lacks one the active save data holds,
// since the firmware would not start from it; so every profile carries its own copy, and copying
// is the PC's work: where the copies are, which differ, and making them all the same.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/folder_copy.h"
#include "companion/stick_profiles.h"

namespace quern::companion {

enum class CopyState {
    Source,      // the copy the others are to match
    Same,        // the same files and bytes as the source
    Differs,     // other files or bytes
    Missing,     // the profile has none
    Unreadable,  // a link, a FIFO, or a file that cannot be read, in place of the copy
};

struct FirmwareCopy {
    std::string profile;  // the save-data folder under PSP/: "SAVEDATA", "SAVEDATA_2"
    std::string folder;   // the copy as the stick spells it ("ark_01234"); empty when missing
    CopyState state = CopyState::Missing;
    FolderSummary summary;
    std::string problem;  // for Unreadable: what is wrong, naming the file
};

struct FirmwareFolder {
    std::string name;                  // as the module knows it: "ARK_01234"
    std::vector<FirmwareCopy> copies;  // SAVEDATA first, then the profile folders in listing order
    // The copy the others are to match: the active save data's, or when it has none, the newest
    // stored one; none when no profile holds a readable copy.
    std::optional<size_t> source;

    bool activeHasIt() const;
    // The copies a sync would make (Missing) or replace (Differs).
    std::vector<const FirmwareCopy*> outOfStep() const;
};

// Every firmware folder of the module's list that some profile of the stick holds, with every
// profile folder the module lists or could list (SAVEDATA and the SAVEDATA* folders under PSP/
// with names short enough for the module). Throws std::runtime_error naming the stick when it
// is not one.
std::vector<FirmwareFolder> findFirmware(const std::filesystem::path& root,
                                         ListingOrder order = ListingOrder::AsStored);

// Copies each firmware folder the active save data holds into the new profile folder `profile`
// (directly under PSP/), as copyFolder does; the names copied. Throws as copyFolder does.
std::vector<std::string> copyActiveFirmware(const sim::MemoryStick& stick,
                                            const std::string& profile);

// What a sync did for one profile.
struct FirmwareCopied {
    std::string profile;
    std::string name;    // the firmware folder
    std::string from;    // the profile it was copied from
    std::string backup;  // stick path the replaced copy was moved to; empty when none was there
    FolderSummary copied;
};

// Where a replaced copy is kept: a folder of its own at the stick's root, which neither the
// module nor the console reads.
constexpr const char* BACKUP_FOLDER = "QUERN_BACKUPS";
// "20261213-110512", the local time now, as the names of what is kept there carry it.
std::string backupTimestamp();

// Copies each firmware folder's source into every profile that lacks it or holds a different
// copy, with the stick locked: each copy made in a temporary folder and put in place with one
// rename that never replaces; a replaced copy is moved, whole, into BACKUP_FOLDER just before the
// new one takes its place. Throws
// std::runtime_error naming what failed; what was copied before stays, and a profile whose old
// copy was moved aside is told so in the message. `beforeEach` runs before each profile's copy
// (for tests).
std::vector<FirmwareCopied> syncFirmware(const std::filesystem::path& root,
                                         const std::function<void()>& beforeEach = {});

}  // namespace quern::companion
