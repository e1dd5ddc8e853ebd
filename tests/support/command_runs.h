// The program's commands run inside the test's own process: the exit status and what each wrote
// on its two streams, given what it reads on its standard input.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

namespace testing_support {

struct CommandResult {
    int status = 0;
    std::string out;
    std::string err;
};

// `command(in, out, err)`, one of the program's command functions, with `input` to read.
template <typename Command>
CommandResult runCommand(Command&& command, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = command(in, out, err);
    return {status, out.str(), err.str()};
}

// `quern WORDS...` as the command line gives it.
inline CommandResult runQuern(const std::vector<std::string>& words, const std::string& input = "",
                              const quern::Environment& environment = {}) {
    std::vector<const char*> argv = {"quern"};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    return runCommand(
        [&](std::istream& in, std::ostream& out, std::ostream& err) {
            return quern::runCommandLine(static_cast<int>(argv.size()), argv.data(), in, out, err,
                                         environment);
        },
        input);
}

}  // namespace testing_support
