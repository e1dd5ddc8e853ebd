// Asking the person at the terminal before something is changed: on the error stream, so that
// the standard output carries only the report; only "y", "Y" or "yes" is a yes.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace quern {

inline bool askedYes(std::istream& in, std::ostream& err, const std::string& question) {
    err << question << " [y/N] " << std::flush;
    std::string answer;
    std::getline(in, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace quern
