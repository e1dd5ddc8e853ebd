// What the console's system calls answer, in words, for people reading a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quern::companion {

// "done" for a result of 0 or more; otherwise what the error means with its code in brackets,
// "a file or folder of that name already exists (0x80010011)", or "error 0x........" for a code
// the simulated console never returns. A `failure` word goes before the words of an error:
// "refused: no such file or folder (0x80010002)".
std::string describeResult(int64_t result, std::string_view failure = {});

}  // namespace quern::companion
