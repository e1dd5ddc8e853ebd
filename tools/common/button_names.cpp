#include "common/button_names.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "module_types.h"

namespace quern {

namespace {

struct NamedButton {
    std::string_view name;
    uint32_t bit;
};

// In the order of the bits, which is also the order buttonNames() uses.
constexpr std::array<NamedButton, 12> BUTTONS = {{
    {"select", BUTTON_SELECT},
    {"start", BUTTON_START},
    {"up", BUTTON_UP},
    {"right", BUTTON_RIGHT},
    {"down", BUTTON_DOWN},
    {"left", BUTTON_LEFT},
    {"l", BUTTON_L_TRIGGER},
    {"r", BUTTON_R_TRIGGER},
    {"triangle", BUTTON_TRIANGLE},
    {"circle", BUTTON_CIRCLE},
    {"cross", BUTTON_CROSS},
    {"square", BUTTON_SQUARE},
}};

}  // namespace

std::optional<uint32_t> buttonByName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const NamedButton& button : BUTTONS) {
        if (button.name == lower) {
            return button.bit;
        }
    }
    return std::nullopt;
}

std::string buttonNames(uint32_t buttons) {
    std::string names;
    for (const NamedButton& button : BUTTONS) {
        if ((buttons & button.bit) != 0) {
            names += names.empty() ? "" : "+";
            names += button.name;
        }
    }
    return names.empty() ? "none" : names;
}

}  // namespace quern
