// `quern run`: the unchanged module on the simulated console over a Memory Stick folder, driven
// by a button script, with a report of what it did and, if asked, its frames and call trace.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "run/run_options.h"

namespace quern {

// Runs the command; what it did goes to `out`, faults and progress to `err`. Returns the exit
// status: 0; 1 when an option, the stick, the script or a file is unusable (nothing has run or
// been written then) or when writing a frame or the trace failed; 130 when an interrupt
// (Ctrl-C) or a request to terminate ended the run early: the demo stick is removed and every
// file written is whole.
int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err);

// Words of the report: "2 frames drawn", "1 frame drawn"; "0.29 s of real time (91x real
// time)", with the ratio to two significant digits at least, so that a run slower than real time
// does not read as 0x.
std::string framesDrawn(uint64_t frames);
std::string realTimeText(uint64_t virtualMicroseconds, double realSeconds);

}  // namespace quern
