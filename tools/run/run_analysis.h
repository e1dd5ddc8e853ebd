// What a run of the module did, read back from the simulated console's call trace: the splash,
// each time the overlay was open and how it closed, and every rename.
//
// The worker's calls mark its states plainly. It draws only through the selector view, and each
// drawn frame ends with sceDisplayWaitVblankStart; while the overlay is closed it sleeps with
// sceKernelDelayThread between controller samples, and after a commit it sleeps again. So:
// - a spell of drawing is a run of vertical-blank waits with no sleep in between;
// - the splash is the spell that starts before the first controller sample (the worker samples
//   nothing before its selector loop); every later spell is the overlay being open;
// - what follows the last wait of an overlay spell tells how it closed: renames (a switch), a new
//   listing of PSP/ with no rename (a commit that renamed nothing), or nothing at all (the worker
//   ended, or the run ended with the overlay still open).
// A frame drawn before a wait is on screen from the vertical blank that ends that wait, so the
// times reported are those vertical blanks: the same times the frame pictures carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace.h"

namespace quern {

struct RenameCall {
    uint64_t time = 0;
    std::string from;  // as the module passed it, e.g. "ms0:/PSP/SAVEDATA"
    std::string to;
    int64_t result = 0;  // negative: refused
};

struct DrawingSpell {
    uint64_t firstShown = 0;  // vertical blank that first showed a drawn frame
    uint64_t lastShown = 0;   // vertical blank that showed the last one
    uint64_t frames = 0;      // frames drawn
};

enum class OverlayEnding {
    Switched,     // renames followed
    Committed,    // the table was rebuilt without a rename: the active profile stayed
    WorkerEnded,  // nothing followed and the worker has ended (L+R or module_stop)
    StillOpen,    // the run ended while it was open
};

// The entry selected in the open overlay from the frame shown at `shown` on: the overlay opens on
// entry 0, and each L or R step selects another. Read from the pictures the module reads for the
// selection (the selected entry's and its neighbours'), numbered by the order in which the
// listing before loaded the folders' settings.
struct Selection {
    uint64_t shown = 0;
    int entry = 0;
    std::string folder;  // as listed then, e.g. "SAVEDATA_1"
};

struct OverlaySession {
    DrawingSpell spell;
    std::vector<Selection> selections;  // the opening's first, then each step
    OverlayEnding ending = OverlayEnding::StillOpen;
    std::vector<RenameCall> renames;
    size_t firstRename = 0;  // index of its first rename among all renames of the run
};

struct RunAnalysis {
    std::optional<DrawingSpell> splash;
    std::vector<OverlaySession> overlays;
    std::vector<RenameCall> renames;  // every rename of the run, in order
};

// `workerEnded`: whether the worker thread had returned by the end of the run.
RunAnalysis analyseTrace(std::span<const sim::TraceRecord> records, bool workerEnded);

// The virtual time at which a frame drawn before a wait called at `time` is first on screen.
uint64_t shownAt(uint64_t waitCallTime);

}  // namespace quern
