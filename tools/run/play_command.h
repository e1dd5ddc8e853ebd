// `quern play`: the simulated console live in a window, paced to real time, the keyboard as its
// controller, with the stick's profiles beside the screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "module_types.h"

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

// One key of the keyboard and the console button it holds.
struct KeyButton {
    const char* key;  // as the help shows it
    int keycode;      // SDL's key code
    ButtonMask button;
};
// The keyboard as the controller, in the order the help lists it.
const std::vector<KeyButton>& keyButtons();

// What the window shows: the console's screen with, on its right, a panel of the profiles the
// module lists and the folders under PSP/; with `help`, the keys over the screen.
struct PlayPanel {
    uint64_t virtualTime = 0;
    ButtonMask held = 0;
    std::vector<Profile> table;        // the module's table
    std::vector<std::string> folders;  // under PSP/
    bool help = false;
};
constexpr int PANEL_WIDTH = 224;
Image playCanvas(const Image& screen, const PlayPanel& panel);

}  // namespace quern
