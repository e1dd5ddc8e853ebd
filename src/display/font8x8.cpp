/*
 * Defines the glyph table that drawText indexes by each character's unsigned byte, eight row bytes
 * a glyph.
 */
#include "display/font8x8.h"

const uint8_t font8x8[FONT_GLYPH_COUNT][FONT_CELL_SIZE] = {};
