// What the window of `quern play` shows beside and over the console's screen: the profiles the
// module lists, the folders under PSP/, the virtual time and the buttons held; and the keys that
// stand for the console's buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "module_types.h"

namespace quern {

// One key of the keyboard and the console button it holds.
struct KeyButton {
    const char* key;  // as the help shows it
    int keycode;      // SDL's key code
    ButtonMask button;
};
// The keyboard as the controller, in the order the help lists it.
const std::vector<KeyButton>& keyButtons();

// The keys as `quern play --help` lists them, a few to a line, and what F1, F12 and Escape do.
std::string keysHelp();

// What the window shows: the console's screen with, on its right, a panel of the profiles the
// module lists (the selected one marked while the overlay is open), the folders under PSP/ and
// what happened last (each switch done, undone or refused; a screenshot; a new start); with
// `help`, the keys over the screen.
struct PlayPanel {
    uint64_t virtualTime = 0;
    ButtonMask held = 0;
    std::vector<Profile> table;        // the module's table
    std::optional<int> selected;       // the entry selected in the open overlay
    std::vector<std::string> folders;  // under PSP/
    std::vector<std::string> events;   // what happened, the latest last
    bool help = false;

    // Adds an event, keeping the last few.
    void tell(std::string event);
};
constexpr int PANEL_WIDTH = 224;
// Behind the selected entry of the panel's list.
constexpr uint32_t PANEL_SELECTED = rgba(72, 58, 24);
Image playCanvas(const Image& screen, const PlayPanel& panel);

}  // namespace quern
