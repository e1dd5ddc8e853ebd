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
    std::optional<std::filesystem::path> screenshot;  // where F12 saves the window's picture
    std::string from = "11.5s";  // virtual time reached at once, before the window paces it
    int scale = 2;
    bool force = false;  // replace the screenshot file
};

// 0 when the window was closed, 1 when it could not be shown or the module faulted, 2 for an
// option that cannot be used.
int playCommand(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quern
