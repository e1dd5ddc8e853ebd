// Drawing straight into the framebuffer being shown, in whichever of the display's pixel formats
// it has, with its own row width.
#pragma once

#include <stdint.h>

#include "module_types.h"
#include "platform/screen.h"

// The layout frameBuffer and vramPixel stand for: 32-bit pixels in rows of 512.
constexpr int FRAME_STRIDE = 512;

// The shown framebuffer's first pixel, as last asked of the system, when it has the layout
// above; null otherwise (the drawing operations draw into the other layouts too).
extern Color32* frameBuffer;

// Asks the system afresh for the framebuffer being shown.
void refreshFrameBuffer();
// Address of pixel (x, y) by the layout above; refreshes the framebuffer first. Null when the
// buffer shown has another layout.
Color32* vramPixel(int32_t x, int32_t y);
// One line of text in the built-in font; ends at the first character whose cell leaves the
// screen.
void drawText(const char* text, int32_t x, int32_t y, Color32 color);
// A filled rectangle with a one-pixel border. What lies off the screen is not drawn.
void drawBox(int32_t x, int32_t y, int32_t width, int32_t height, Color32 borderColor,
             Color32 fillColor);
// A whole picture, or only its upper rows (OVERLAY.neighbourRows of them) when `upperOnly` is
// non-zero. What lies off the screen is not drawn.
void drawPicture(int32_t x, int32_t y, const Picture* picture, uint8_t upperOnly);
constexpr uint8_t WHOLE_PICTURE = 0;
constexpr uint8_t UPPER_ROWS_ONLY = 1;
