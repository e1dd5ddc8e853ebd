// The `quern` command line: its subcommands, their options, and the help.
#pragma once

#include <iosfwd>

namespace quern {

// Parses the command line and runs the subcommand it names; returns the exit status. Answers to
// questions come from `in`, output goes to `out`, faults and usage errors to `err`.
int runCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                   std::ostream& err);

}  // namespace quern
