// Drawing straight into the framebuffer being shown.
#pragma once

#include <stdint.h>

#include "module_types.h"

constexpr int FRAME_STRIDE = 512;  // pixels per framebuffer row
constexpr int SCREEN_WIDTH = 480;
constexpr int SCREEN_HEIGHT = 272;

// The shown framebuffer's first pixel, as last asked of the system; null when there is none
// the module can draw into.
extern Color32* frameBuffer;

// Asks the system afresh for the framebuffer being shown.
void refreshFrameBuffer();
// Address of pixel (x, y) by the fixed layout; refreshes the framebuffer first.
Color32* vramPixel(int32_t x, int32_t y);
// One line of text in the built-in font; ends at the first character whose cell leaves the
// screen.
void drawText(const char* text, int32_t x, int32_t y, Color32 color);
// A filled rectangle with a one-pixel border. Not clipped.
void drawBox(int32_t x, int32_t y, int32_t width, int32_t height, Color32 borderColor,
             Color32 fillColor);
// A 40 x 40 picture, or only its upper 25 rows when `upperOnly` is non-zero. Not clipped.
void drawPicture(int32_t x, int32_t y, const Picture* picture, uint8_t upperOnly);
