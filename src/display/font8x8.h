// The built-in 8 x 8 font: glyph g is font8x8[g], row 0 on top, bit 0x80 the leftmost pixel.
#pragma once

#include <stdint.h>

constexpr int FONT_GLYPH_COUNT = 256;
constexpr int FONT_CELL_SIZE = 8;

extern const uint8_t font8x8[FONT_GLYPH_COUNT][FONT_CELL_SIZE];
