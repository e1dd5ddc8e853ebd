#include "display/framebuffer.h"

#include <stddef.h>
#include <string.h>

#include "display/font8x8.h"
#include "platform/system_operations.h"

Color32* frameBuffer = nullptr;

namespace {

// The last column and row at which a whole 8 x 8 character cell still fits on the screen.
constexpr int32_t TEXT_MAX_X = SCREEN_WIDTH - FONT_CELL_SIZE;
constexpr int32_t TEXT_MAX_Y = SCREEN_HEIGHT - FONT_CELL_SIZE;
// Rows of a neighbour's picture that the overlay shows.
constexpr int PICTURE_UPPER_ROWS = 25;

// Pixel (x, y) through the address fetched last; callers refresh first.
Color32* pixelAt(int32_t x, int32_t y) {
    return frameBuffer + static_cast<ptrdiff_t>(y) * FRAME_STRIDE + x;
}

void drawGlyph(unsigned char character, int32_t x, int32_t y, Color32 color) {
    const uint8_t* glyph = font8x8[character];
    for (int r = 0; r < FONT_CELL_SIZE; ++r) {
        Color32* row = pixelAt(x, y + r);
        for (int k = 0; k < FONT_CELL_SIZE; ++k) {
            if (glyph[r] & (0x80 >> k)) {
                row[k] = color;
            }
        }
    }
}

void drawBoxRow(int32_t x, int32_t y, int32_t width, Color32 borderColor, Color32 innerColor) {
    Color32* row = pixelAt(x, y);
    row[0] = borderColor;
    for (int32_t k = 1; k < width - 1; ++k) {
        row[k] = innerColor;
    }
    row[width - 1] = borderColor;
}

}  // namespace

void refreshFrameBuffer() {
    int mode = 0;
    int width = 0;
    int height = 0;
    sceDisplayGetMode(&mode, &width, &height);
    void* address = nullptr;
    int bufferWidth = 0;
    int pixelFormat = 0;
    sceDisplayGetFrameBuf(&address, &bufferWidth, &pixelFormat, mode);
    // Every write assumes 32-bit pixels in rows of 512; a buffer of any other shape is smaller
    // or laid out differently, so the module then draws nothing rather than overrun it.
    const int drawable = pixelFormat == DISPLAY_PIXEL_FORMAT_8888 && bufferWidth == FRAME_STRIDE;
    frameBuffer = drawable ? static_cast<Color32*>(address) : nullptr;
}

Color32* vramPixel(int32_t x, int32_t y) {
    refreshFrameBuffer();
    return frameBuffer == nullptr ? nullptr : pixelAt(x, y);
}

void drawText(const char* text, int32_t x, int32_t y, Color32 color) {
    int32_t cellX = x;
    for (const char* character = text; *character != '\0'; ++character, cellX += FONT_CELL_SIZE) {
        // The first cell that would leave the screen ends the text.
        if (cellX < 0 || cellX > TEXT_MAX_X || y < 0 || y > TEXT_MAX_Y) {
            return;
        }
        refreshFrameBuffer();
        if (frameBuffer != nullptr) {
            drawGlyph(static_cast<unsigned char>(*character), cellX, y, color);
        }
    }
}

void drawBox(int32_t x, int32_t y, int32_t width, int32_t height, Color32 borderColor,
             Color32 fillColor) {
    for (int32_t r = 0; r < height; ++r) {
        refreshFrameBuffer();
        if (frameBuffer == nullptr) {
            continue;
        }
        const int edge = r == 0 || r == height - 1;
        drawBoxRow(x, y + r, width, borderColor, edge ? borderColor : fillColor);
    }
}

void drawPicture(int32_t x, int32_t y, const Picture* picture, uint8_t upperOnly) {
    if (picture == nullptr) {
        return;
    }
    const int rows = upperOnly != 0 ? PICTURE_UPPER_ROWS : PICTURE_SIZE;
    for (int r = 0; r < rows; ++r) {
        refreshFrameBuffer();
        if (frameBuffer != nullptr) {
            memcpy(pixelAt(x, y + r), &picture->pixels[r * PICTURE_SIZE],
                   PICTURE_SIZE * sizeof(Color32));
        }
    }
}
