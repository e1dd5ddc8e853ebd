// A switch made from the PC, as the module makes it: the module's own switchToProfile runs on the
// simulated console over the stick, planned first with every rename only pretended, then made
// with the stick locked and an intent record written, and put right after a kill.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/stick_profiles.h"
#include "companion/stick_safety.h"
#include "console.h"

namespace quern::companion {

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
// Removes, with the stick locked, the unfinished copies and removals that commands cut short
// left (findLeftovers). The stick paths removed.
std::vector<std::string> removeUnfinished(const std::filesystem::path& root);

}  // namespace quern::companion
