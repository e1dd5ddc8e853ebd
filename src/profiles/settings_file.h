// profile.infos: the per-profile settings file of key=value lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "display/overlay_geometry.h"
#include "module_types.h"

// A folder name that fits the entry's field with room to spare; longer ones are refused.
constexpr size_t MAX_FOLDER_LENGTH = 30;
// Characters of a name that are kept; the rest is cut.
constexpr size_t MAX_NAME_LENGTH = PROFILE_NAME_SIZE - 1;
// Characters of a key or value kept; the rest of the line is dropped. Every key is shorter than
// MAX_KEY_LENGTH, so a cut key never matches.
constexpr int MAX_KEY_LENGTH = 20;
constexpr int MAX_VALUE_LENGTH = 30;
// The file is read in blocks this long into a buffer one byte longer, whose zero ends the text.
constexpr uint32_t READ_BLOCK_SIZE = 100;

// The nine keys, in the order a pair is compared with them.
constexpr char KEY_NAME[] = "name";
constexpr char KEY_BORDER_COLOR[] = "color-border";
constexpr char KEY_BOX_COLOR[] = "color-box";
constexpr char KEY_TEXT_COLOR[] = "color-text";
constexpr char KEY_PICTURE_BORDER[] = "img-border";
constexpr char KEY_SHOW_BUTTONS[] = "ctrl-show";
constexpr char KEY_GUI_X[] = "gui-x";
constexpr char KEY_GUI_Y[] = "gui-y";
constexpr char KEY_SWITCH_ON_PRESS[] = "ctrl-switch";
constexpr const char* SETTINGS_KEYS[] = {
    KEY_NAME,         KEY_BORDER_COLOR, KEY_BOX_COLOR, KEY_TEXT_COLOR,      KEY_PICTURE_BORDER,
    KEY_SHOW_BUTTONS, KEY_GUI_X,        KEY_GUI_Y,     KEY_SWITCH_ON_PRESS,
};
// The one value that turns "img-border" and "ctrl-switch" on.
constexpr char VALUE_TRUE[] = "true";

// What an entry holds before its file is read, and what a refused value falls back to.
constexpr Color32 DEFAULT_BORDER_COLOR = 0xFF000000;
constexpr Color32 DEFAULT_BOX_COLOR = 0xFFFFFFFF;
constexpr Color32 DEFAULT_TEXT_COLOR = 0xFF000000;
constexpr ButtonMask DEFAULT_SHOW_BUTTONS = BUTTON_SQUARE;
constexpr char DEFAULT_NAME[] = "?";
// Positions that keep the whole overlay on the screen. A position of 0 becomes MIN_GUI; one
// beyond the limit, taken as unsigned, becomes the limit.
constexpr int32_t MAX_GUI_X = MAX_OVERLAY_X;
constexpr int32_t MAX_GUI_Y = MAX_OVERLAY_Y;
constexpr int32_t MIN_GUI = MIN_OVERLAY_POSITION;

// ctrl-show letters A to L in order. H repeats Cross: no letter gives Circle. Every button of
// the controller fits 16 bits.
constexpr uint16_t LETTER_BUTTONS[] = {
    BUTTON_UP,     BUTTON_DOWN,  BUTTON_LEFT,      BUTTON_RIGHT,     BUTTON_TRIANGLE, BUTTON_CROSS,
    BUTTON_SQUARE, BUTTON_CROSS, BUTTON_L_TRIGGER, BUTTON_R_TRIGGER, BUTTON_START,    BUTTON_SELECT,
};
constexpr char FIRST_LETTER = 'A';
constexpr int LETTER_COUNT = sizeof LETTER_BUTTONS / sizeof LETTER_BUTTONS[0];

// Resets entry `index` to the defaults, marks it present and applies the folder's
// profile.infos on top. Does nothing for an index outside the table (0 to MAX_PROFILES - 1) or a
// folder name longer than MAX_FOLDER_LENGTH.
void loadProfile(const char* folder, int32_t index);

// Six hexadecimal digits RRGGBB as a Color32 with alpha 0xFF; `fallback` unless exactly six
// characters. Characters that are not hexadecimal digits count as 0.
Color32 parseColor(const char* text, Color32 fallback);

// The buttons named by the letters A to L of "ctrl-show"; other characters add nothing.
ButtonMask parseButtonLetters(const char* text);
