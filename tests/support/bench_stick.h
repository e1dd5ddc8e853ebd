// The stick the module's cost is measured on: the active folder and `stored` stored profiles,
// each with a name of nine characters ("Profile 0", "Profile 1", ...), colours, the overlay in the
// middle of the screen, and a 40 x 40 picture whose every pixel differs from every other, so
// that nothing about the picture makes drawing it cheaper than a photograph.
#pragma once

#include <string_view>

#include "temp_stick.h"

namespace testing_support {

void makeBenchmarkProfiles(const TempStick& stick, int stored);

// The button script of the measured frames, in the format of docs/run.md: with three stored
// profiles, the overlay held open on entry 1 of 4, both neighbours shown.
constexpr std::string_view MEASURING_SCRIPT = "15s hold square\n15.3s tap r\n17s end\n";

}  // namespace testing_support
