// The controller's buttons by the names people give them: read from button scripts and `quern
// new --show`, written in every report, listing and the live window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quern {

// One button by its name ("square", "L", "Select", ...), in any letter case.
std::optional<uint32_t> buttonByName(std::string_view name);
// "Square+L": the buttons as they are marked on the console, joined in one fixed order (the
// order of the settings file's letters); "none" for 0.
std::string buttonNames(uint32_t buttons);

}  // namespace quern
