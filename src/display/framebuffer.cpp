#include "display/framebuffer.h"

#include <stddef.h>
#include <string.h>

#include "display/font8x8.h"
#include "platform/system_operations.h"

Color32* frameBuffer = nullptr;

// Every frame of the overlay costs the game the time these loops take on the console's CPU, a
// MIPS without vector units: rows are filled and copied a word a pixel, unrolled so that the
// loads and stores are most of the work, and the framebuffer is asked for inline before every
// row and character.

namespace {

// The last column and row at which a whole 8 x 8 character cell still fits on the screen.
constexpr int32_t TEXT_MAX_X = SCREEN_WIDTH - FONT_CELL_SIZE;
constexpr int32_t TEXT_MAX_Y = SCREEN_HEIGHT - FONT_CELL_SIZE;
// Rows of a neighbour's picture that the overlay shows.
constexpr int PICTURE_UPPER_ROWS = 25;

// What the system says of the framebuffer being shown. One record serves every row of an
// operation: the system fills it afresh each time it is asked.
struct ShownBuffer {
    int mode;
    int modeWidth;  // not used
    int modeHeight;
    void* address;
    int bufferWidth;
    int pixelFormat;
};

// Asks the system afresh for the framebuffer being shown (the game may flip buffers between two
// rows, and the next row must land in the buffer that is shown then), and keeps its address in
// frameBuffer when the module can draw into it. The address is cleared first, so that a
// question left unanswered draws nothing rather than reuse an earlier answer.
inline __attribute__((always_inline)) Color32* askForFrameBuffer(ShownBuffer& shown) {
    sceDisplayGetMode(&shown.mode, &shown.modeWidth, &shown.modeHeight);
    shown.address = nullptr;
    sceDisplayGetFrameBuf(&shown.address, &shown.bufferWidth, &shown.pixelFormat, shown.mode);
    // Every write assumes 32-bit pixels in rows of 512; a buffer of any other shape is smaller
    // or laid out differently, so the module then draws nothing rather than overrun it.
    const bool drawable =
        ((shown.pixelFormat ^ DISPLAY_PIXEL_FORMAT_8888) | (shown.bufferWidth ^ FRAME_STRIDE)) == 0;
    frameBuffer = drawable ? static_cast<Color32*>(shown.address) : nullptr;
    return frameBuffer;
}

// Pixel (x, y) of the framebuffer asked for afresh, or null when there is none to draw into.
inline __attribute__((always_inline)) Color32* freshPixel(ShownBuffer& shown, int32_t x,
                                                          int32_t y) {
    Color32* buffer = askForFrameBuffer(shown);
    return buffer == nullptr ? nullptr : buffer + static_cast<ptrdiff_t>(y) * FRAME_STRIDE + x;
}

// `count` pixels of one colour: sixteen stores a turn, then what is left in at most four steps.
void fillPixels(Color32* to, int32_t count, Color32 color) {
    for (; count >= 16; count -= 16, to += 16) {
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            to[i] = color;
        }
    }
    if (count <= 0) {
        return;
    }
    if (count & 8) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            to[i] = color;
        }
        to += 8;
    }
    if (count & 4) {
        to[0] = color;
        to[1] = color;
        to[2] = color;
        to[3] = color;
        to += 4;
    }
    if (count & 2) {
        to[0] = color;
        to[1] = color;
        to += 2;
    }
    if (count & 1) {
        to[0] = color;
    }
}

// One row of a picture. The console's CPU has no memory operation wider than a word, so there
// the row is copied a word at a time with no loop left; on a PC the C library's memcpy moves it
// with the vector units.
inline __attribute__((always_inline)) void copyPictureRow(Color32* to, const Color32* from) {
#if defined(QUERN_CONSOLE_BUILD)
#pragma GCC unroll 40
    for (int i = 0; i < PICTURE_SIZE; ++i) {
        to[i] = from[i];
    }
#else
    memcpy(to, from, sizeof(Color32) * PICTURE_SIZE);
#endif
}

// The set bits of each glyph row, leftmost first. Rows without any are skipped at once, and so
// are the three right-hand columns where they are clear, as they are in every printable
// character (its spacing lies there).
void drawGlyph(const uint8_t* glyph, Color32* cell, Color32 color) {
    constexpr unsigned LEFT_COLUMNS = 0xF8;
    constexpr unsigned RIGHT_COLUMNS = 0x07;
    for (const uint8_t* end = glyph + FONT_CELL_SIZE; glyph != end; ++glyph, cell += FRAME_STRIDE) {
        const unsigned bits = *glyph;
        if (bits & LEFT_COLUMNS) {
#pragma GCC unroll 5
            for (int k = 0; k < 5; ++k) {
                if (bits & (0x80u >> k)) {
                    cell[k] = color;
                }
            }
        }
        if (bits & RIGHT_COLUMNS) {
#pragma GCC unroll 3
            for (int k = 5; k < FONT_CELL_SIZE; ++k) {
                if (bits & (0x80u >> k)) {
                    cell[k] = color;
                }
            }
        }
    }
}

}  // namespace

void refreshFrameBuffer() {
    ShownBuffer shown{};
    askForFrameBuffer(shown);
}

Color32* vramPixel(int32_t x, int32_t y) {
    ShownBuffer shown{};
    return freshPixel(shown, x, y);
}

void drawText(const char* text, int32_t x, int32_t y, Color32 color) {
    ShownBuffer shown{};
    int32_t cellX = x;
    for (const char* character = text; *character != '\0'; ++character, cellX += FONT_CELL_SIZE) {
        // The first cell that would leave the screen ends the text.
        if (cellX < 0 || cellX > TEXT_MAX_X || y < 0 || y > TEXT_MAX_Y) {
            return;
        }
        Color32* cell = freshPixel(shown, cellX, y);
        if (cell != nullptr) {
            drawGlyph(font8x8[static_cast<unsigned char>(*character)], cell, color);
        }
    }
}

void drawBox(int32_t x, int32_t y, int32_t width, int32_t height, Color32 borderColor,
             Color32 fillColor) {
    ShownBuffer shown{};
    Color32 inner = borderColor;  // the top row is all border, and so is the bottom one
    for (int32_t r = 0; r < height; ++r) {
        if (r == height - 1) {
            inner = borderColor;
        }
        Color32* row = freshPixel(shown, x, y + r);
        if (row != nullptr) {
            row[0] = borderColor;
            fillPixels(row + 1, width - 2, inner);
            row[width - 1] = borderColor;
        }
        inner = fillColor;
    }
}

void drawPicture(int32_t x, int32_t y, const Picture* picture, uint8_t upperOnly) {
    if (picture == nullptr) {
        return;
    }
    const int rows = upperOnly != 0 ? PICTURE_UPPER_ROWS : PICTURE_SIZE;
    ShownBuffer shown{};
    const Color32* source = picture->pixels;
    for (int r = 0; r < rows; ++r, source += PICTURE_SIZE) {
        Color32* row = freshPixel(shown, x, y + r);
        if (row != nullptr) {
            copyPictureRow(row, source);
        }
    }
}
