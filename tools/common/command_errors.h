// How a command fails: a value on the command line that cannot be used, or anything else that
// goes wrong, each turned into words on the error stream and an exit status.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace quern {

// A value given on the command line that cannot be used: exit status 2, like any usage error.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a command's body and turns its failures into words on `err` and an exit status: 2 for a
// UsageError, 1 for any other failure.
template <typename Body>
int guarded(const char* command, std::ostream& err, Body&& body) {
    try {
        return body();
    } catch (const UsageError& failure) {
        err << "quern " << command << ": " << failure.what() << "\n";
        return 2;
    } catch (const std::exception& failure) {
        err << "quern " << command << ": " << failure.what() << "\n";
        return 1;
    }
}

// The largest --scale of any command: the pictures stay of a size a screen shows.
constexpr int MAX_SCALE = 8;

// What is wrong with a --scale, in words; none when it can be used.
inline std::optional<std::string> scaleProblem(int scale) {
    if (scale >= 1 && scale <= MAX_SCALE) {
        return std::nullopt;
    }
    return "--scale " + std::to_string(scale) + ": must be 1 to " + std::to_string(MAX_SCALE);
}

}  // namespace quern
