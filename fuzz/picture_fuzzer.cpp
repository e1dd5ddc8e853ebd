// Fuzz target: any bytes as the active folder's profile.bmp.
#include <cstddef>
#include <cstdint>

#include "checks.h"
#include "fuzz_stick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& fuzz = fuzz_checks::FuzzStick::get();
    fuzz_checks::trapOnFailure(fuzz_checks::checkPictureFile(fuzz.console, {data, size}));
    return 0;
}
