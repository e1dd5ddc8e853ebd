// `quern run`: the unchanged module on the simulated console over a Memory Stick folder, driven
// by a button script, with a report of what it did and, if asked, its frames and call trace.
#pragma once

#include <iosfwd>

#include "run/run_options.h"

namespace quern {

// Runs the command; what it did goes to `out` (to `err` when the trace goes to `out`), faults and
// progress to `err`; a yes to frames of more than a gigabyte is read from `in` when
// `options.canAsk`. Returns the exit status: 0; 1 when an option, the stick, the script or a
// file is unusable (nothing has run or been written then) or when writing a frame or the trace
// failed; 130 when an interrupt (Ctrl-C) or a request to terminate ended the run or the writing
// of its files early: the demo stick is removed, every file written is whole and what is
// incomplete or missing is named.
int runCommand(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err);
// The same with nothing to read a yes from.
int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quern
