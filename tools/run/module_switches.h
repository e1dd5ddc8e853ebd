// The switches the module makes while `quern run` or `quern play` runs it over a person's stick,
// kept as whole as a switch of `quern switch`: the stick's lock held, the intent record written
// before the module's first rename and removed once the stick is whole again, so that a run
// killed between the two renames is put right by `quern switch --repair`; and each switch told
// as done, undone or refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "companion/stick_safety.h"
#include "console.h"
#include "module_types.h"

namespace sim {
class GuestModule;
}  // namespace sim

namespace quern {

// The entry the module has selected, read from its calls as they are made: while the overlay is
// open (and during the splash) it reads the pictures of the selected entry and of its present
// neighbours before each frame that shows a new selection; it opens on entry 0; it sleeps only
// once the overlay is closed.
class SelectionWatch {
  public:
    // Reads the records after those read before. `table` is the module's profile table in force.
    void follow(std::span<const sim::TraceRecord> records, std::span<const Profile> table);
    // The records read so far were taken from the trace: the next follow starts at the first.
    void restart() { next_ = 0; }
    // The entry selected; none while the overlay is closed. Pictures read since the last frame
    // count, as the module is about to show them.
    std::optional<int> selected(std::span<const Profile> table);
    // The entry selected by the last frame drawn; none while the overlay is closed.
    std::optional<int> shown() const { return selected_; }

    // An overlay closed on a stored profile with nothing renamed: the module would not switch.
    struct Declined {
        uint64_t time = 0;
        std::string folder;
    };
    // Those seen since the last call.
    std::vector<Declined> takeDeclined() { return std::exchange(declined_, {}); }

  private:
    void settle(std::span<const Profile> table);

    size_t next_ = 0;
    std::vector<int> read_;  // entries whose pictures were read since the last frame
    std::optional<int> selected_;
    bool renamed_ = false;  // since the last sleep
    std::vector<Declined> declined_;
};

// How a switch of the module ended.
enum class SwitchEnding {
    Done,      // the chosen folder is the active save data
    Undone,    // the chosen folder could not be renamed; the active folder was put back
    Refused,   // nothing was renamed: the stick or the module refused
    Withheld,  // nothing was renamed: quern refused (the lock, the record, a changed stick)
    Stranded,  // the active folder was moved aside and could not be put back: no SAVEDATA
};

struct SwitchNote {
    uint64_t time = 0;  // virtual
    SwitchEnding ending = SwitchEnding::Done;
    std::string folder;  // the profile chosen, as the module's table names it
    std::string text;    // in words
};

// What a person's stick asks of the module's switches.
struct SwitchSafety {
    // Write the intent record before the first rename (a person's stick; not the demo's).
    bool record = false;
    // Take the stick's lock for each switch (a live window, open for long, lets other commands
    // in between); otherwise the caller holds it for the whole run, or the stick is the demo's.
    bool lockEachSwitch = false;
    // Asked before a switch: a reason to refuse it (the stick changed under the window).
    std::function<std::optional<std::string>()> beforeSwitch;
    // For tests: told of every rename the stick made or refused, once quern has taken it in.
    std::function<void(std::string_view, std::string_view, int)> afterRename;
};

// Watches the renames of the module on `console`'s stick, from construction until detach().
class ModuleSwitches {
  public:
    ModuleSwitches(sim::Console& console, const sim::GuestModule* guest, SwitchSafety safety);
    ~ModuleSwitches();
    ModuleSwitches(const ModuleSwitches&) = delete;
    ModuleSwitches& operator=(const ModuleSwitches&) = delete;

    // Takes the watch off the stick, before the console goes. A switch cut short (the module
    // file faulted between its renames) keeps its record, for `quern switch --repair`.
    void detach();

    // The selection, followed from the console's trace, which records while this lives.
    SelectionWatch& selection() { return selection_; }
    const SelectionWatch& selection() const { return selection_; }
    // For a long session: reads the trace's records and lets the trace forget them.
    void forgetTrace();

    const std::vector<SwitchNote>& notes() const { return notes_; }
    // True when a switch left the stick without SAVEDATA and its record in place.
    bool recordLeft() const { return recordLeft_; }

  private:
    enum class Step { Idle, Refusing, Asked, FirstDone, AwaitingUndo };

    std::optional<int> guard(std::string_view from, std::string_view to);
    void observe(std::string_view from, std::string_view to, int result);
    void track(std::string_view from, std::string_view to, int result);
    void settleOpenSwitch();
    std::optional<std::string> beginSwitch(const std::string& aside);
    void endSwitch(SwitchEnding ending, std::string text);
    // "switch to SAVEDATA_1: "
    std::string switchTo() const;
    std::vector<Profile> table() const;

    sim::Console* console_;
    const sim::GuestModule* guest_;
    SwitchSafety safety_;
    SelectionWatch selection_;
    Step step_ = Step::Idle;
    std::optional<companion::IntentRecord> record_;
    std::string chosen_;         // the folder of the switch under way
    std::string aside_;          // where its first rename moved SAVEDATA
    std::string secondFailure_;  // why its second rename failed, in words
    std::optional<companion::StickLock> lock_;
    std::vector<SwitchNote> notes_;
    bool recordLeft_ = false;
};

// Why the module must not be run over this stick, in words; none when it can be. A record of an
// interrupted switch must be put right first; a name under PSP/ that differs from SAVEDATA only
// in letter case makes the console's FAT refuse a switch's second rename and its way back.
std::optional<std::string> stickRefusal(const sim::MemoryStick& stick);

}  // namespace quern
