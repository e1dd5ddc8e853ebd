// `quern play`: the simulated console live in a window, paced to real time, the keyboard as its
// controller, with the stick's profiles beside the screen.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace quern {

struct PlayOptions {
    std::optional<std::filesystem::path> stick;       // none: the demo stick, made and removed
    std::optional<std::filesystem::path> module;      // the module file; none: the PC build
    std::optional<std::filesystem::path> background;  // the game's picture
    // Where F12 saves the window's pictures, numbered: shot.png gives shot-1.png, shot-2.png...
    std::optional<std::filesystem::path> screenshot;
    std::string from = "11.5s";  // virtual time reached at once, before the window paces it
    std::optional<int> scale;    // the window's first size; none: the largest that fits
};

// 0 when the window was closed, 1 when it could not be shown (no display) or the module faulted,
// 2 for an option that cannot be used, 130 when an interrupt or a request to terminate closed
// it.
int playCommand(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quern
