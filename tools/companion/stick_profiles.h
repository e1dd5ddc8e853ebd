// The profiles of a Memory Stick mounted on the PC, as the module itself sees them: the module's
// own discovery runs on the simulated console over the stick (its switching: stick_switch.h).
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/saves/saves.h"
#include "companion/stick_safety.h"
#include "console.h"
#include "module_types.h"

namespace quern::companion {

using ListingOrder = sim::MemoryStick::ListingOrder;

enum class PictureState { Shown, Missing, Refused };

struct ListedProfile {
    int entry = 0;  // index in the module's table
    Profile profile{};
    PictureState picture = PictureState::Missing;
    std::optional<ProfileSaves> saves;  // read when asked for
};

// A profile folder the module does not list, and why.
struct UnlistedFolder {
    std::string folder;
    std::string reason;
};

struct StickProfiles {
    std::vector<ListedProfile> entries;  // the present entries, in the module's order
    std::vector<UnlistedFolder> unlisted;
    bool hasActiveFolder = false;
};

// What the module's discovery makes of an entry under PSP/ whose name is a profile name.
enum class EntryRole {
    File,         // not a folder: ignored
    Listed,       // loaded into table entry `entry`
    NameTooLong,  // over 30 characters: refused, table entry `entry` stays empty
    BeyondLimit,  // after the 19th profile folder: not read at all
};

struct ProfileEntry {
    std::string name;
    EntryRole role = EntryRole::File;
    int entry = 0;  // for Listed and NameTooLong
};

// The stick path of a save-data folder's file, made with one of the module's own formats
// (SETTINGS_FILE_PATH_FORMAT, PICTURE_FILE_PATH_FORMAT): "ms0:/PSP/<folder>/...".
std::string profileFilePath(const char* format, std::string_view folder);
// A stick path as a path under the stick's root folder: "ms0:/PSP/x" is "PSP/x".
std::string stickPath(std::string_view devicePath);

// Every profile-named entry under PSP/ in listing order, with what discovery makes of it.
std::vector<ProfileEntry> profileEntries(sim::MemoryStick& stick);

// The first `count` names SAVEDATA_0, SAVEDATA_1, ... that nothing under PSP/ bears in any letter
// case: the folders new profiles are made under.
std::vector<std::string> newProfileFolders(const sim::MemoryStick& stick, size_t count);

// Checks that `root` is a stick (a folder with a PSP folder that can be read); throws
// std::runtime_error naming the folder otherwise.
void requireStick(const std::filesystem::path& root);

// The module's own table after a scan of the stick.
// What each profile's folder holds is read too when `withSaves`.
enum class WithSaves { No, Yes };
StickProfiles readProfiles(const std::filesystem::path& root,
                           ListingOrder order = ListingOrder::AsStored,
                           WithSaves withSaves = WithSaves::No);

// RRGGBB of a Color32, as the settings file writes it.
std::string hexColor(Color32 color);
// #RRGGBB of a Color32.
std::string colorText(Color32 color);

void printProfiles(const StickProfiles& profiles, std::ostream& out);
nlohmann::json profilesJson(const StickProfiles& profiles);
// One entry of the table as profilesJson gives it, without what it says of the picture.
nlohmann::json profileJson(int entry, const Profile& profile);
// JSON as text, indented. A folder name from the stick may be any bytes: those that are not
// UTF-8 come out as U+FFFD rather than stopping the command.
std::string jsonText(const nlohmann::json& json);

// The entry `target` names: an entry number, a folder name (letter case as on the stick, or any
// letter case when only one folder matches), or a profile's name as the console draws it (in any
// letter case when only one profile matches) when only one profile has it. Throws
// std::runtime_error when none does.
int findEntry(const StickProfiles& profiles, std::string_view target);
// The listed profile of an entry findEntry or sameNames gave. Throws std::out_of_range when the
// entry is not listed.
const ListedProfile& listedEntry(const StickProfiles& profiles, int entry);

// A name for comparing without letter case: ASCII and Latin-1 letters in lower case.
std::string foldedCase(std::string_view text);

// The entries of profiles that share a name (other than the default "?"), a group per name.
std::vector<std::vector<int>> sameNames(const StickProfiles& profiles);

}  // namespace quern::companion
