// Fuzz target: any bytes as a save's PARAM.SFO.
#include <cstddef>
#include <cstdint>

#include "checks.h"
#include "fuzz_stick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_checks::trapOnFailure(fuzz_checks::checkParamSfoFile({data, size}));
    return 0;
}
