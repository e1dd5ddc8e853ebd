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

// As the console's buttons are marked, in the order a combination is written: the direction
// pad, the face buttons from the top clockwise, the shoulder buttons, Start and Select. Apart
// from Circle, which no letter gives, this is the order of the settings file's button letters.
constexpr std::array<NamedButton, 12> BUTTONS = {{
    {"Up", BUTTON_UP},
    {"Down", BUTTON_DOWN},
    {"Left", BUTTON_LEFT},
    {"Right", BUTTON_RIGHT},
    {"Triangle", BUTTON_TRIANGLE},
    {"Circle", BUTTON_CIRCLE},
    {"Cross", BUTTON_CROSS},
    {"Square", BUTTON_SQUARE},
    {"L", BUTTON_L_TRIGGER},
    {"R", BUTTON_R_TRIGGER},
    {"Start", BUTTON_START},
    {"Select", BUTTON_SELECT},
}};

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::optional<uint32_t> buttonByName(std::string_view name) {
    const std::string lower = lowerCase(name);
    for (const NamedButton& button : BUTTONS) {
        if (lowerCase(button.name) == lower) {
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
