// What is shown of a run: the plan before it starts, then the report (what happened, the
// profile table the module left, the folders before and after, the files written, the time
// taken and the module file's figures) or the same as JSON, and its faults on the error stream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/demo_stick.h"
#include "run/run_analysis.h"
#include "run/run_engine.h"
#include "run/run_options.h"
#include "run/run_outputs.h"
#include "run/run_timeline.h"

namespace quern {

// What the report and the JSON summary tell of a finished run, worked out once.
struct RunReport {
    RunAnalysis analysis;
    std::vector<TimelineEntry> timeline;
    std::vector<std::string> foldersBefore;
    bool pspAfter = false;  // the stick still has a PSP folder
    std::vector<std::string> foldersAfter;
    double commandSeconds = 0;  // real time of the whole command: the run, its files, the report
};

// Works the report out once the run is over; `foldersBefore` are the folders under PSP/ before.
RunReport reportOf(const CheckedRun& run, const RunStick& stick,
                   std::vector<std::string> foldersBefore, const RunOutcome& outcome);

// What the run will be, told before it starts.
void printPlan(std::ostream& text, const RunOptions& options, const CheckedRun& run,
               const RunStick& stick);

// The report as text.
void printReport(std::ostream& out, const CheckedRun& run, const RunReport& report,
                 const RunOutcome& outcome, const RunFiles& files);

// The run as JSON: what happened, the profile table in the shape of `quern list --json`, the
// folders and the files.
nlohmann::json summaryJson(const RunStick& stick, const RunReport& report,
                           const RunOutcome& outcome, const RunFiles& files);

// The faults of a finished run, told on `err`; 1 when there is any.
int reportFaults(std::ostream& err, const RunOutcome& outcome, const RunFiles& files);

// Exit status 130, with what was kept of the run: each output named whole, incomplete or not
// written. `outcome.stopped` when the run itself was cut short; otherwise the interrupt came
// while its files were written.
int reportInterrupted(std::ostream& err, const RunOptions& options, const CheckedRun& run,
                      const RunOutcome& outcome, const RunFiles& files, bool demoRemoved);

// "0.29 s of real time (91x real time)", with the ratio to two significant digits at least, so
// that a run slower than real time does not read as 0x.
std::string realTimeText(uint64_t virtualMicroseconds, double realSeconds);

}  // namespace quern
