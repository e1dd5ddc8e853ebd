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

std::optional<std::string> triggerTrap(uint32_t showButtons) {
    const bool l = (showButtons & BUTTON_L_TRIGGER) != 0;
    const bool r = (showButtons & BUTTON_R_TRIGGER) != 0;
    if (l && r) {
        return "L and R together stop the module: the first time the overlay opens while this "
               "profile is active, the module stops until the console restarts";
    }
    if (l) {
        return "L is held whenever the overlay is open, so it never leaves the active profile, "
               "and the first tap of R to step is L and R together, which stops the module until "
               "the console restarts";
    }
    if (r) {
        return "R is held whenever the overlay is open, so it steps to the next profile as soon "
               "as it opens and every quarter second after, and letting go switches to whichever "
               "profile it reached";
    }
    return std::nullopt;
}

}  // namespace quern
