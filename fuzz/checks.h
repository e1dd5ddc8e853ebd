// The rules every input must keep, shared by the fuzz targets and by the tests that replay their
// inputs. Each check writes one input onto the simulated console's Memory Stick, runs the
// module's reader on it and returns what broke a rule: an empty text when every rule held.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {
class Console;
}

namespace fuzz_checks {

// The input as ms0:/PSP/SAVEDATA/XELQ20110315/profile.infos, read by loadProfile("SAVEDATA", 0);
// then the entry's invariants, the entry an independent reading of the file rules expects, and
// parseColor and parseButtonLetters on the raw input.
std::string checkSettingsFile(sim::Console& console, std::span<const uint8_t> input);

// The input as ms0:/PSP/SAVEDATA/XELQ20110315/profile.bmp, read by readBmp24 as 40 x 40 with a
// 120-byte row buffer and as 5 x 3 with a 16-byte one; then the refusal or the picture an
// independent decoding expects, and the system calls it cost.
std::string checkPictureFile(sim::Console& console, std::span<const uint8_t> input);

// The input as a save's PARAM.SFO, read by the companion's reader, which must refuse it with a
// reason or yield keys and values that read the same when written out afresh.
std::string checkParamSfoFile(std::span<const uint8_t> input);

}  // namespace fuzz_checks
