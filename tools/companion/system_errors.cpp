/*
 * Turns a console system-call result into words for a report: a result of 0 or more is "done", and
 * a negative one is looked up in a fixed table of codes, with the code after it as eight
 * hexadecimal digits.
 */
#include "companion/system_errors.h"

#include <cstdio>

#include "faults.h"

namespace quern::companion {

namespace {

struct ErrorWords {
    int code;
    const char* words;
};

// Every error value the simulated console's file, thread and memory operations return, as
// the console's own libraries use them.
constexpr ErrorWords ERROR_WORDS[] = {
    {sim::ERROR_NOT_FOUND, "no such file or folder"},
    {sim::ERROR_IO, "the stick could not be read or written"},
    {sim::ERROR_BAD_DESCRIPTOR, "the file or listing is not open"},
    {sim::ERROR_ACCESS, "not allowed"},
    {sim::ERROR_EXISTS, "a file or folder of that name already exists"},
    {sim::ERROR_NOT_DIRECTORY, "a part of the path is not a folder"},
    {sim::ERROR_INVALID, "not something that can be done with it (a folder opened as a file)"},
    {sim::ERROR_TOO_MANY_FILES, "too many files are open"},
    {sim::ERROR_NO_MEMORY, "the console is out of memory"},
    {static_cast<int>(0x800200D3), "an address outside the console's memory"},
    {static_cast<int>(0x80020198), "no such thread"},
    {static_cast<int>(0x800201A4), "the thread has been started already"},
};

}  // namespace

// Table codes are negative ints, so only a result carrying the code sign-extended matches; -1
// finds no entry and gives "error 0xFFFFFFFF".
std::string describeResult(int64_t result, std::string_view failure) {
    if (result >= 0) {
        return "done";
    }
    const std::string before = failure.empty() ? "" : std::string(failure) + ": ";
    // Room for "0x", eight digits and the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X",
                  static_cast<unsigned>(static_cast<uint32_t>(result)));
    for (const ErrorWords& error : ERROR_WORDS) {
        if (error.code == result) {
            return before + error.words + " (" + code + ")";
        }
    }
    return before + "error " + code;
}

}  // namespace quern::companion
