// The PARAM.SFO reader against its rules: it never reads outside the bytes it is given (the
// input is copied into a buffer of its exact size, so a read past it shows under
// AddressSanitizer); a refusal says why; an accepted file's keys are text with no NUL, and what
// it yields is yielded again from the same keys and values written out afresh.
#include <string>
#include <vector>

#include "check_support.h"
#include "checks.h"
#include "companion/saves/param_sfo.h"
#include "param_sfo_file.h"

namespace fuzz_checks {

std::string checkParamSfoFile(std::span<const uint8_t> input) {
    Failures failures;
    const std::vector<uint8_t> exact(input.begin(), input.end());
    const auto read = quern::companion::readParamSfo(exact);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        failures.expect(!reason->empty(), "a refusal without a reason");
        return failures.text();
    }
    const auto& sfo = std::get<quern::companion::ParamSfo>(read);
    std::vector<testing_support::SfoEntry> entries;
    for (const auto& [key, value] : sfo.values) {
        failures.expect(!key.empty() && key.find('\0') == std::string::npos,
                        "a key that is empty or holds a NUL");
        if (const auto* text = std::get_if<std::string>(&value)) {
            failures.expect(text->find('\0') == std::string::npos, "a text that holds a NUL");
        }
        entries.emplace_back(key, value);
    }
    const auto again = quern::companion::readParamSfo(testing_support::paramSfo(entries));
    const auto* written = std::get_if<quern::companion::ParamSfo>(&again);
    failures.expect(written != nullptr && written->values == sfo.values,
                    "its keys and values written out afresh read otherwise");
    return failures.text();
}

}  // namespace fuzz_checks
