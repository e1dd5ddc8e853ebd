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

// What L or R among the show buttons does to the player, in words, since the overlay reads those
// triggers while the show buttons are held; none when the show buttons hold neither.
std::optional<std::string> triggerTrap(uint32_t showButtons);

}  // namespace quern
