// profile.infos: the per-profile settings file of key=value lines.
#pragma once

#include <stdint.h>

#include "module_types.h"

// Resets entry `index` to the defaults, marks it present and applies the folder's
// profile.infos on top. Does nothing for an index outside 0 to 19 or a folder name longer than
// 30 characters.
void loadProfile(const char* folder, int32_t index);

// Six hexadecimal digits RRGGBB as a Color32 with alpha 0xFF; `fallback` unless exactly six
// characters. Characters that are not hexadecimal digits count as 0.
Color32 parseColor(const char* text, Color32 fallback);

// The buttons named by the letters A to L of "ctrl-show"; other characters add nothing.
ButtonMask parseButtonLetters(const char* text);
