// The profiles of a Memory Stick mounted on the PC, as the module itself sees them and switches
// them: the module's own discovery and switching run on the simulated console over the stick.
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

// One rename as the module asks for it, with the stick's answer (negative: refused).
struct Rename {
    std::string from;
    std::string to;
    int result = 0;
    bool operator==(const Rename& other) const { return from == other.from && to == other.to; }
};

struct SwitchPlan {
    int entry = 0;
    std::string folder;
    // What the module will rename: none, or the active folder aside and the chosen folder in its
    // place (the first refused, as planned, when the stick has no SAVEDATA).
    std::vector<Rename> renames;
    // SAVEDATA_n names the table leaves free but the stick already has (a file, or a folder the
    // module does not list): the module tries each, is refused, and takes the next.
    std::vector<std::string> passedOver;
    // Why the stick would stop this switch half-way, in words; then nothing is renamed.
    std::optional<std::string> refusal;
    // The folders the switch renames as they were when it was planned, whatever their names.
    std::optional<FolderIdentity> activeIdentity = {};
    std::optional<FolderIdentity> chosenIdentity = {};
};

// The entry `target` names: an entry number, a folder name (letter case as on the stick, or any
// letter case when only one folder matches), or a profile's name as the console draws it (in any
// letter case when only one profile matches) when only one profile has it. Throws
// std::runtime_error when none does.
int findEntry(const StickProfiles& profiles, std::string_view target);

// A name for comparing without letter case: ASCII and Latin-1 letters in lower case.
std::string foldedCase(std::string_view text);

// The entries of profiles that share a name (other than the default "?"), a group per name.
std::vector<std::vector<int>> sameNames(const StickProfiles& profiles);

// What the module's switchToProfile will rename for `entry`, worked out without renaming
// anything: the module runs against the stick's own names, with every rename only pretended.
SwitchPlan planSwitch(const std::filesystem::path& root, int entry,
                      ListingOrder order = ListingOrder::AsStored);

// For tests: code run at two moments of a switch or repair.
struct SwitchHooks {
    std::function<void(sim::Console&)> onConsole;      // as soon as the console is made
    std::function<void(sim::Console&)> beforeRenames;  // after every check, before any rename
};

struct SwitchOutcome {
    std::vector<Rename> renames;           // the two renames as done, with their results
    std::vector<Rename> passedOver;        // first renames refused because the name existed
    std::optional<Rename> undo;            // the first rename taken back after the second failed
    std::string activeName;                // the active profile's name afterwards, from a new scan
    bool switched = false;                 // the chosen folder is now the active one
    bool unchanged = false;                // the stick is as it was
    bool recordKept = false;               // half done: the intent record stays on the stick
    bool noReplaceRefused = false;         // the host refused a no-replace rename
    std::optional<std::string> staleLock;  // a lock left by an ended command, taken over
};

// Runs the module's switch for `plan.entry` with the stick locked and an intent record written
// first; the module itself takes the first rename back when the second fails. Only the renames
// of the plan can happen. Throws std::runtime_error, renaming nothing, when the stick no longer
// gives the same plan, another command holds the stick, an interrupted switch waits to be put
// right, or the stick would refuse the switch half-way.
SwitchOutcome performSwitch(const std::filesystem::path& root, const SwitchPlan& plan,
                            ListingOrder order = ListingOrder::AsStored,
                            const SwitchHooks& hooks = {});

// The record of a switch cut short (or under way) on the stick at `root`, if any.
std::optional<InterruptedSwitch> findInterruptedSwitch(const std::filesystem::path& root);

struct RepairOutcome {
    InterruptedSwitch found;
    std::optional<Rename> undo;            // the first rename taken back
    bool whole = false;                    // the stick is whole again and the record removed
    std::optional<std::string> staleLock;  // a lock left by an ended command, taken over
};
// Puts an interrupted switch right, with the stick locked: takes a lone first rename back, and
// removes the record once the folders are as before or after a whole switch. None when there
// is nothing to put right.
std::optional<RepairOutcome> repairSwitch(const std::filesystem::path& root,
                                          ListingOrder order = ListingOrder::AsStored,
                                          const SwitchHooks& hooks = {});

}  // namespace quern::companion
