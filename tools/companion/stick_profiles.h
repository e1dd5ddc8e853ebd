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

#include "console.h"
#include "module_types.h"

namespace quern::companion {

using ListingOrder = sim::MemoryStick::ListingOrder;

enum class PictureState { Shown, Missing, Refused };

struct ListedProfile {
    int entry = 0;  // index in the module's table
    Profile profile{};
    PictureState picture = PictureState::Missing;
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

// Every profile-named entry under PSP/ in listing order, with what discovery makes of it.
std::vector<ProfileEntry> profileEntries(sim::MemoryStick& stick);

// Checks that `root` is a stick (a folder with a PSP folder); throws std::runtime_error naming
// the folder otherwise.
void requireStick(const std::filesystem::path& root);

// The module's own table after a scan of the stick.
StickProfiles readProfiles(const std::filesystem::path& root,
                           ListingOrder order = ListingOrder::AsStored);

// "Square+L" for a mask; the buttons in the order of the ctrl-show letters.
std::string buttonNames(ButtonMask buttons);
// #RRGGBB of a Color32.
std::string colorText(Color32 color);

void printProfiles(const StickProfiles& profiles, std::ostream& out);
nlohmann::json profilesJson(const StickProfiles& profiles);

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
    std::vector<Rename> renames;  // what the module would ask for: none, or the two renames
};

// The entry `target` names: an entry number, a folder name (letter case as on the stick, or any
// letter case when only one folder matches), or a profile's name when only one profile has it.
// Throws std::runtime_error when none does.
int findEntry(const StickProfiles& profiles, std::string_view target);

// What the module's switchToProfile would rename for `entry`: it runs against a stick that
// refuses every rename, so nothing changes.
SwitchPlan planSwitch(const std::filesystem::path& root, int entry,
                      ListingOrder order = ListingOrder::AsStored);

struct SwitchOutcome {
    std::vector<Rename> renames;  // as done, with their results
    std::optional<Rename> undo;   // the first rename taken back after the second failed
    std::string activeName;       // the active profile's name after the switch, from a new scan
    bool switched = false;        // the chosen folder is now the active one
    bool unchanged = false;       // the stick is as it was
};

// Runs the module's switch for `plan.entry`, and takes the first rename back when the second
// fails, so that a half-done switch never stays. Throws std::runtime_error, renaming nothing,
// when the stick no longer gives the same plan. `beforeSwitch` sees the console just before the
// switch (tests inject faults there).
SwitchOutcome performSwitch(const std::filesystem::path& root, const SwitchPlan& plan,
                            ListingOrder order = ListingOrder::AsStored,
                            const std::function<void(sim::Console&)>& beforeSwitch = {});

}  // namespace quern::companion
