// What happened in a run, in virtual time: the script's lines, the splash, each opening, step
// and close of the overlay with the profile selected, and the renames of each switch, worked out
// from the call trace and the profile table the module left; and the frames that matter, with
// their captions, for the contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/contact_sheet.h"
#include "run/frame_timeline.h"
#include "run/run_analysis.h"
#include "run/run_engine.h"
#include "run/run_options.h"

namespace quern {

struct TimelineEntry {
    uint64_t time;
    std::vector<std::string> lines;
};

// Every event of the run in time order, each with its lines of text.
std::vector<TimelineEntry> buildTimeline(const CheckedRun& run, const RunAnalysis& analysis,
                                         const RunOutcome& outcome);

// The frames that matter, captioned: the splash, each opening and step of the overlay with the
// entry selected, and how each overlay closed.
std::vector<SheetCell> sheetCells(const RunAnalysis& analysis, const RunOutcome& outcome,
                                  const FrameTimeline& timeline);

// Words of the report: "2 frames drawn", "1 frame drawn".
std::string framesDrawn(uint64_t frames);

}  // namespace quern
