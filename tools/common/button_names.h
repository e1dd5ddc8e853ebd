// The controller's buttons by the names people give them: in button scripts, in `quern new
// --show`, in reports and in the live window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quern {

// One button by its name ("square", "l", ...), without letter case.
std::optional<uint32_t> buttonByName(std::string_view name);
// "square+l", in the order of the button bits; "none" for 0.
std::string buttonNames(uint32_t buttons);

}  // namespace quern
