/*
 * Plans and makes a profile switch by running the module's own switchToProfile on a simulated
 * console over the stick, and reading the renames it asked for back from the console's trace.
 * planOn runs the switch once under a guard that only pretends each rename, so the plan names
 * exactly what the module would choose. performSwitch locks the stick, refuses when a record is
 * left, plans again, compares with the confirmed plan, writes the intent record, then lets through
 * only the planned renames. repairSwitch takes back a lone first rename from a left record, and
 * removeUnfinished clears leftovers under the lock.
 */
#include "companion/stick_switch.h"

#include <algorithm>
#include <cerrno>

#include "companion/folder_copy.h"
#include "platform/system_operations.h"
#include "profiles/discovery.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/switching.h"

namespace fs = std::filesystem;

namespace quern::companion {

namespace {

// The renames of the trace, as stick paths relative to its root.
std::vector<Rename> renamesOf(const sim::Trace& trace) {
    std::vector<Rename> renames;
    // Each rename record holds the device paths from and to, then the stick's answer, negative
    // when refused; order is kept as the module asked.
    for (const sim::TraceRecord& record : trace.recordsOf(sim::Call::IoRename)) {
        renames.push_back({stickPath(record.values.at(0).text), stickPath(record.values.at(1).text),
                           static_cast<int>(record.result)});
    }
    return renames;
}

// Only renames with both names directly under this prefix are answered by pretence; any other gets
// ERROR_ACCESS.
constexpr std::string_view PSP_PREFIX = "ms0:/PSP/";

// Answers renames under PSP/ as the stick would, from the names it holds, without renaming.
class PretendedRenames {
  public:
    // A copy of the names under PSP/ taken once; each pretended rename changes this copy, so later
    // tries see earlier ones (the active folder moved to SAVEDATA_0 frees SAVEDATA for the chosen
    // folder).
    explicit PretendedRenames(const sim::MemoryStick& stick) {
        for (const sim::MemoryStick::HostEntry& entry : stick.listHost("ms0:/PSP").entries) {
            names_.push_back(entry.name);
        }
    }

    // Always answers with a code, never nullopt, so no rename reaches the host while this guard is
    // set.
    std::optional<int> operator()(std::string_view from, std::string_view to) {
        if (!from.starts_with(PSP_PREFIX) || !to.starts_with(PSP_PREFIX)) {
            return sim::ERROR_ACCESS;
        }
        from.remove_prefix(PSP_PREFIX.size());
        to.remove_prefix(PSP_PREFIX.size());
        // An exact name is preferred, then one differing only in case as FAT would find it, so of
        // two host names that differ in case the one asked for is taken.
        auto source = std::find(names_.begin(), names_.end(), from);
        if (source == names_.end()) {
            source = std::find_if(names_.begin(), names_.end(), [&](const std::string& name) {
                return sim::MemoryStick::sameNameIgnoringCase(name, from);
            });
        }
        if (source == names_.end()) {
            return sim::ERROR_NOT_FOUND;
        }
        // The source is skipped, so a rename changing only letter case passes; with {SAVEDATA,
        // SAVEDATA_0}, SAVEDATA to savedata_0 gives ERROR_EXISTS.
        for (auto name = names_.begin(); name != names_.end(); ++name) {
            if (name != source && sim::MemoryStick::sameNameIgnoringCase(*name, to)) {
                return sim::ERROR_EXISTS;
            }
        }
        *source = std::string(to);
        return 0;
    }

  private:
    std::vector<std::string> names_;
};

// The names under PSP/ that FAT would take for `name`, other than `except`.
std::vector<std::string> namesLike(const sim::MemoryStick& stick, std::string_view name,
                                   std::string_view except) {
    // `except` keeps out the active folder when the first rename has moved it aside.
    std::vector<std::string> found;
    for (const sim::MemoryStick::HostEntry& entry : stick.listHost("ms0:/PSP").entries) {
        if (entry.name != except && sim::MemoryStick::sameNameIgnoringCase(entry.name, name)) {
            found.push_back("PSP/" + entry.name);
        }
    }
    return found;
}

// Why the stick would refuse the second rename of a plan whose first is fine.
std::string refusalOf(const sim::MemoryStick& stick, const Rename& first, const Rename& second) {
    // "PSP/SAVEDATA" gives "SAVEDATA"; it is excluded from the twins only when the first rename
    // succeeded. With SAVEDATA and SaveData on the stick, the first moves SAVEDATA aside and
    // PSP/SaveData is named as the twin.
    const std::string active = first.from.substr(first.from.find('/') + 1);
    const std::vector<std::string> twins =
        namesLike(stick, "SAVEDATA", first.result >= 0 ? active : std::string());
    // No name differs only in case, so the cause is unknown and the words stay general.
    if (twins.empty()) {
        return "the stick would refuse to rename " + second.from + " to " + second.to +
               ", so the switch would stop half-way; nothing was renamed";
    }
    std::string names;
    for (const std::string& twin : twins) {
        names += (names.empty() ? "" : ", ") + twin;
    }
    return names + (twins.size() == 1 ? " differs" : " differ") + " from " + second.to +
           " only in letter case. The PC keeps them apart, but the console's FAT cannot: the "
           "stick would refuse to make " +
           second.from +
           " the active folder beside it, and the switch would stop half-way. "
           "Rename or remove " +
           names + " first; nothing was renamed";
}

// The plan for `entry` on the console's current table: the module's switch, every rename only
// pretended, read back from the trace.
SwitchPlan planOn(sim::Console& console, int entry) {
    // Identities are taken before the module runs, so performSwitch can tell folders swapped
    // behind the same names.
    SwitchPlan plan{entry, profileTable[entry].folder, {}, {}, std::nullopt};
    plan.activeIdentity = folderIdentity(console.stick(), ROOT_DIR ACTIVE_FOLDER);
    plan.chosenIdentity = folderIdentity(console.stick(), ROOT_DIR + plan.folder);
    // The pretending guard is set just for this run and cleared at once; clearing the trace before
    // and after keeps only this run's renames and leaves none for the switch that follows.
    console.stick().setRenameGuard(PretendedRenames(console.stick()));
    console.trace().clear();
    console.trace().setRecording(true);
    switchToProfile(static_cast<uint32_t>(entry));
    console.stick().setRenameGuard({});
    const std::vector<Rename> asked = renamesOf(console.trace());
    console.trace().clear();
    // The active folder's tries come first, then the chosen folder's rename, then an undo.
    const auto second =
        std::find(asked.begin(), asked.end(), Rename{"PSP/" + plan.folder, "PSP/SAVEDATA"});
    if (second == asked.end() || second == asked.begin()) {
        return plan;  // the table leaves no name free: nothing is renamed
    }
    // Every try before the one just ahead of the chosen folder's rename was refused; the one just
    // ahead is the first rename of the plan.
    for (auto tried = asked.begin(); tried + 1 != second; ++tried) {
        plan.passedOver.push_back(tried->to);
    }
    plan.renames = {*(second - 1), *second};
    // The last try of the active folder was also refused as taken, so no free name was left.
    if (plan.renames[0].result == sim::ERROR_EXISTS) {
        plan.refusal =
            "every name from SAVEDATA_0 to SAVEDATA_49 that the module could give the active "
            "folder is taken on the stick; nothing was renamed";
    } else if (plan.renames[1].result < 0) {
        plan.refusal = refusalOf(console.stick(), plan.renames[0], plan.renames[1]);
    }
    return plan;
}

// The switch's renames as the trace shows them, sorted into the two of the plan, the names
// passed over and the undo.
SwitchOutcome outcomeOf(const std::vector<Rename>& renames, const SwitchPlan& plan) {
    // Before the second rename of the plan appears, ERROR_EXISTS answers are passed-over tries and
    // any other is the first rename (the last one wins); anything after the second is the undo.
    SwitchOutcome outcome;
    std::optional<Rename> first;
    std::optional<Rename> second;
    for (const Rename& rename : renames) {
        if (!second && rename == plan.renames[1]) {
            second = rename;
        } else if (second) {
            outcome.undo = rename;
        } else if (rename.result == sim::ERROR_EXISTS) {
            outcome.passedOver.push_back(rename);
        } else {
            first = rename;
        }
    }
    // Without both renames nothing was moved, so no record needs keeping.
    if (!first || !second) {
        outcome.unchanged = true;
        return outcome;
    }
    outcome.renames = {*first, *second};
    outcome.switched = second->result >= 0;
    // Tries of SAVEDATA to SAVEDATA_1 (0), chosen to SAVEDATA (refused), SAVEDATA_1 back (0): the
    // first does not stand, so unchanged is true and no record is kept; without the undo the
    // record stays.
    const bool firstStands = first->result >= 0 && !(outcome.undo && outcome.undo->result >= 0);
    outcome.unchanged = !outcome.switched && !firstStands;
    outcome.recordKept = !outcome.switched && firstStands;
    return outcome;
}

// Only the renames of the plan, and the undo of its first, reach the stick. The module passes
// over names the stick has, so such a name is let through only while it is still taken, and
// the stick refuses it.
sim::MemoryStick::RenameGuard confirmedOnly(const SwitchPlan& plan, const sim::MemoryStick& stick) {
    // Captures the plan and stick by reference; performSwitch clears the guard before either goes
    // away. nullopt lets the rename reach the stick: the two planned renames and the reverse of
    // the first.
    return [&plan, &stick](std::string_view from, std::string_view to) -> std::optional<int> {
        const Rename asked{stickPath(from), stickPath(to)};
        const Rename& first = plan.renames[0];
        if (asked == first || asked == plan.renames[1] || asked == Rename{first.to, first.from}) {
            return std::nullopt;
        }
        // A passed-over try goes through only while its name still exists, so the stick itself
        // refuses it; had the name been freed, the try would succeed onto a name outside the plan,
        // so it gets ERROR_ACCESS instead.
        const bool passedOver =
            asked.from == first.from && std::find(plan.passedOver.begin(), plan.passedOver.end(),
                                                  asked.to) != plan.passedOver.end();
        if (passedOver && stick.resolve(std::string(to))) {
            return std::nullopt;
        }
        return sim::ERROR_ACCESS;
    };
}

// Results are dropped; the record keeps only the names.
IntentRecord recordOf(const SwitchPlan& plan) {
    return {
        plan.folder,
        {{plan.renames[0].from, plan.renames[0].to}, {plan.renames[1].from, plan.renames[1].to}}};
}

}  // namespace

SwitchPlan planSwitch(const fs::path& root, int entry, ListingOrder order) {
    sim::Console console(root, order);
    scanProfiles();
    return planOn(console, entry);
}

SwitchOutcome performSwitch(const fs::path& root, const SwitchPlan& plan, ListingOrder order,
                            const SwitchHooks& hooks) {
    // The hook runs before the lock and every check, so tests can alter the stick first.
    sim::Console console(root, order);
    sim::MemoryStick& stick = console.stick();
    if (hooks.onConsole) {
        hooks.onConsole(console);
    }
    // The lock is held to the end of the call, so the stick cannot change between the checks and
    // the renames.
    StickLock lock(stick);
    // Any record stops the switch; one that cannot be read throws from readIntentRecord and stops
    // it too.
    if (readIntentRecord(stick)) {
        throw std::runtime_error(root.string() +
                                 ": an interrupted switch must be put right first (quern switch "
                                 "--repair); nothing was renamed");
    }
    // The plan is made again on the very table the switch runs on, so what was shown and
    // confirmed is what the module renames.
    scanProfiles();
    const SwitchPlan now = planOn(console, plan.entry);
    // Names alone could be the same while the folders behind them were swapped meanwhile.
    if (plan.renames.size() != 2 || now.folder != plan.folder || now.renames != plan.renames ||
        now.passedOver != plan.passedOver || now.activeIdentity != plan.activeIdentity ||
        now.chosenIdentity != plan.chosenIdentity) {
        throw std::runtime_error(
            root.string() +
            ": the stick changed since the switch was planned; nothing was renamed");
    }
    if (now.refusal) {
        throw std::runtime_error(root.string() + ": " + *now.refusal);
    }
    // The record is on the stick before any rename, so a kill during the renames leaves it for
    // repair.
    writeIntentRecord(stick, recordOf(plan));
    stick.setSyncRenames(true);
    stick.setRenameGuard(confirmedOnly(plan, stick));
    console.trace().setRecording(true);
    if (hooks.beforeRenames) {
        hooks.beforeRenames(console);
    }
    switchToProfile(static_cast<uint32_t>(plan.entry));
    stick.setRenameGuard({});
    SwitchOutcome outcome = outcomeOf(renamesOf(console.trace()), plan);
    // EINVAL from the host is reported as a refused no-replace rename.
    outcome.noReplaceRefused = stick.lastRenameError() == EINVAL;
    // A half-done switch keeps its record so the next command finds it.
    if (!outcome.recordKept) {
        removeIntentRecord(stick);
    }
    // A fresh scan gives the active name as the stick now stands.
    scanProfiles();
    outcome.activeName = profileTable[0].name;
    outcome.staleLock = lock.staleNote;
    return outcome;
}

std::optional<InterruptedSwitch> findInterruptedSwitch(const fs::path& root) {
    const sim::MemoryStick stick(root);
    return findInterruptedSwitch(stick);
}

std::optional<RepairOutcome> repairSwitch(const fs::path& root, ListingOrder order,
                                          const SwitchHooks& hooks) {
    sim::Console console(root, order);
    sim::MemoryStick& stick = console.stick();
    if (hooks.onConsole) {
        hooks.onConsole(console);
    }
    // Locked before reading the record, so a switch under way cannot be repaired over.
    StickLock lock(stick);
    const auto record = readIntentRecord(stick);
    if (!record) {
        return std::nullopt;
    }
    RepairOutcome outcome{
        {*record, interruptedState(stick, *record), {}}, std::nullopt, false, lock.staleNote};
    if (hooks.beforeRenames) {
        hooks.beforeRenames(console);
    }
    const PlannedRename& first = record->renames[0];
    switch (outcome.found.state) {
        // Only the lone first rename is taken back; the stick is whole only if that succeeds.
        case InterruptedState::FirstDone: {
            stick.setSyncRenames(true);
            const int result = stick.rename("ms0:/" + first.to, "ms0:/" + first.from);
            outcome.undo = Rename{first.to, first.from, result};
            outcome.whole = result >= 0;
            break;
        }
        // The folders already stand before or after a whole switch, so only the record goes.
        case InterruptedState::NotStarted:
        case InterruptedState::Finished:
        case InterruptedState::SecondOnly:
            outcome.whole = true;
            break;
        // These are left as they are, and the record stays.
        case InterruptedState::Unexplained:
        case InterruptedState::InProgress:
        case InterruptedState::Refused:
            break;
    }
    if (outcome.whole) {
        removeIntentRecord(stick);
    }
    return outcome;
}

// A lock refusal here says the leftovers were not removed.
std::vector<std::string> removeUnfinished(const fs::path& root) {
    const sim::MemoryStick stick(root);
    const StickLock lock(stick, "removed");
    return removeLeftovers(stick);
}

}  // namespace quern::companion
