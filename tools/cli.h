// The `quern` command line: its subcommands, their options, and the help.
#pragma once

#include <iosfwd>

namespace quern {

// What the program knows of where it runs.
struct Environment {
    bool inputIsTerminal = true;   // a question can be asked and answered on the input
    bool errorIsTerminal = false;  // progress may be shown on the error stream
    // Only read and check the command line, as for a command shown in the documentation: the
    // exit status says whether it parses; no command runs, nothing is read or written.
    bool parseOnly = false;
};

// Parses the command line and runs the subcommand it names; returns the exit status: 0 done, 1
// a command that failed, 2 a command line that cannot be used. Answers to questions come from
// `in`, output goes to `out`, faults, usage errors, questions and progress to `err`.
int runCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                   std::ostream& err, const Environment& environment = {});

// "quern 1.0.0; the module Quernsteadfold 1.1".
const char* versionText();

}  // namespace quern
