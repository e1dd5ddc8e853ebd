// What the console's system calls answer, in words, for people reading a report.
#pragma once

#include <cstdint>
#include <string>

namespace quern::companion {

// "done" for a result of 0 or more; otherwise what the error means with its code in brackets,
// "a file or folder of that name already exists (0x80010011)", or "error 0x........" for a code
// the simulated console never returns.
std::string describeResult(int64_t result);

}  // namespace quern::companion
