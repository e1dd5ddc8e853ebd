// The `quern` command line: its subcommands, their options, and the help.
#pragma once

#include <iosfwd>

namespace quern {

// Parses the command line and runs the subcommand it names; returns the exit status. Output
// goes to `out`, faults and usage errors to `err`.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quern
