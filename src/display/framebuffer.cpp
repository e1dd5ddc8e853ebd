#include "display/framebuffer.h"

#include <stddef.h>
#include <string.h>

#include "display/font8x8.h"
#include "display/overlay_geometry.h"
#include "display/pixel_format.h"
#include "platform/system_operations.h"

Color32* frameBuffer = nullptr;

// Every frame of the overlay costs the game the time these loops take on the console's CPU, a
// MIPS without vector units: rows are filled and copied a word at a time where they can be,
// unrolled so that the loads and stores are most of the work, and the framebuffer is asked for
// inline before every row and character.

namespace {

// The last column and row at which a whole 8 x 8 character cell still fits on the screen.
constexpr int32_t TEXT_MAX_X = SCREEN_WIDTH - FONT_CELL_SIZE;
constexpr int32_t TEXT_MAX_Y = SCREEN_HEIGHT - FONT_CELL_SIZE;
constexpr int NO_FORMAT = -1;

// Words that may stand for any pixels, two 16-bit ones or one 32-bit one.
typedef uint32_t __attribute__((may_alias)) PixelWord;
typedef uint16_t __attribute__((may_alias)) Pixel16;

// What the system says of the framebuffer being shown.
struct ShownBuffer {
    int mode;
    int modeWidth;  // not used
    int modeHeight;
    void* address;
    int bufferWidth;
    int pixelFormat;
};

// Asks the system afresh for the framebuffer being shown: the game may flip buffers between two
// rows, and the next row must land in the buffer that is shown then. The address is cleared
// first, so that a question left unanswered draws nothing rather than reuse an earlier answer.
inline __attribute__((always_inline)) void askSystem(ShownBuffer& shown) {
    sceDisplayGetMode(&shown.mode, &shown.modeWidth, &shown.modeHeight);
    shown.address = nullptr;
    sceDisplayGetFrameBuf(&shown.address, &shown.bufferWidth, &shown.pixelFormat, shown.mode);
    const bool described = ((shown.pixelFormat ^ DISPLAY_PIXEL_FORMAT_8888) |
                            (shown.bufferWidth ^ FRAME_STRIDE)) == 0;
    frameBuffer = described ? static_cast<Color32*>(shown.address) : nullptr;
}

// Where one operation draws, step by step: the layout of the buffer shown, as the system
// described it at the last step, and the byte offset of the step's first pixel in it. One record
// serves every row or character of the operation; the offset is worked out afresh only when the
// layout changes.
struct Canvas {
    ShownBuffer shown;
    int pixelFormat;   // NO_FORMAT until a layout the module can draw in is seen
    int bufferWidth;
    int32_t pixelShift;  // bytes a pixel, as a power of two
    int32_t rowBytes;
    int32_t offset;
};

// Takes the layout the system just described. True when the module can draw in it (a known
// format, a row width from the screen's to the widest the video memory takes); `offset` is then
// that of pixel (x, y).
__attribute__((noinline)) bool takeLayout(Canvas& canvas, int32_t x, int32_t y) {
    const int format = canvas.shown.pixelFormat;
    const int width = canvas.shown.bufferWidth;
    if (static_cast<uint32_t>(format) > DISPLAY_PIXEL_FORMAT_8888 || width < MIN_BUFFER_WIDTH ||
        width > MAX_BUFFER_WIDTH) {
        canvas.pixelFormat = NO_FORMAT;  // asked again at the next step
        return false;
    }
    canvas.pixelFormat = format;
    canvas.bufferWidth = width;
    canvas.pixelShift = format == DISPLAY_PIXEL_FORMAT_8888 ? 2 : 1;
    canvas.rowBytes = width << canvas.pixelShift;
    canvas.offset = (y * width + x) << canvas.pixelShift;
    return true;
}

// The first byte of pixel (x, y) of the buffer shown now, asked for afresh; null when there is
// none the module can draw in. The caller moves `offset` on to its next step.
inline __attribute__((always_inline)) uint8_t* locate(Canvas& canvas, int32_t x, int32_t y) {
    askSystem(canvas.shown);
    if (((canvas.shown.pixelFormat ^ canvas.pixelFormat) |
         (canvas.shown.bufferWidth ^ canvas.bufferWidth)) != 0 &&
        !takeLayout(canvas, x, y)) {
        return nullptr;
    }
    return canvas.shown.address == nullptr ? nullptr
                                           : static_cast<uint8_t*>(canvas.shown.address) +
                                                 canvas.offset;
}

inline Canvas newCanvas() {
    Canvas canvas{};
    canvas.pixelFormat = NO_FORMAT;
    return canvas;
}

// `count` words of one value: sixteen stores a turn, then what is left in at most four steps.
void fillWords(PixelWord* to, int32_t count, uint32_t value) {
    for (; count >= 16; count -= 16, to += 16) {
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            to[i] = value;
        }
    }
    if (count <= 0) {
        return;
    }
    if (count & 8) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            to[i] = value;
        }
        to += 8;
    }
    if (count & 4) {
        to[0] = value;
        to[1] = value;
        to[2] = value;
        to[3] = value;
        to += 4;
    }
    if (count & 2) {
        to[0] = value;
        to[1] = value;
        to += 2;
    }
    if (count & 1) {
        to[0] = value;
    }
}

// `count` pixels of one colour, from `to` on.
void fillPixels(uint8_t* to, int32_t count, uint32_t color, int pixelFormat) {
    if (count <= 0) {
        return;
    }
    if (pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
        fillWords(reinterpret_cast<PixelWord*>(to), count, color);
        return;
    }
    // Two 16-bit pixels a word, with a lone pixel at either end where the words do not reach.
    auto* pixels = reinterpret_cast<Pixel16*>(to);
    if ((reinterpret_cast<uintptr_t>(pixels) & 2) != 0) {
        *pixels++ = static_cast<uint16_t>(color);
        --count;
    }
    fillWords(reinterpret_cast<PixelWord*>(pixels), count >> 1, color | color << 16);
    if (count & 1) {
        pixels[count - 1] = static_cast<uint16_t>(color);
    }
}

// One row of a picture in 32-bit pixels. The console's CPU has no memory operation wider than a
// word, so there the row is copied a word at a time with no loop left; on a PC the C library's
// memcpy moves it with the vector units.
inline __attribute__((always_inline)) void copyPictureRow(PixelWord* to, const Color32* from) {
#if defined(QUERN_CONSOLE_BUILD)
#pragma GCC unroll 40
    for (int i = 0; i < PICTURE_SIZE; ++i) {
        to[i] = from[i];
    }
#else
    memcpy(to, from, sizeof(Color32) * PICTURE_SIZE);
#endif
}

// `count` 16-bit pixels: two a word when both ends lie on words (a picture at an even column),
// else one at a time.
void copyPixels16(Pixel16* to, const uint16_t* from, int32_t count) {
    if (((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) & 3) == 0) {
        auto* toWords = reinterpret_cast<PixelWord*>(to);
        const auto* fromWords = reinterpret_cast<const PixelWord*>(from);
#pragma GCC unroll 4
        for (int32_t i = 0; i < count >> 1; ++i) {
            toWords[i] = fromWords[i];
        }
        if (count & 1) {
            to[count - 1] = from[count - 1];
        }
        return;
    }
#pragma GCC unroll 8
    for (int32_t i = 0; i < count; ++i) {
        to[i] = from[i];
    }
}

// The set bits of each glyph row, leftmost first. Rows without any are skipped at once, and so
// are the three right-hand columns where they are clear, as they are in every printable
// character (its spacing lies there).
template <typename Pixel>
void drawGlyph(const uint8_t* glyph, uint8_t* cell, int32_t rowBytes, uint32_t color) {
    constexpr unsigned LEFT_COLUMNS = 0xF8;
    constexpr unsigned RIGHT_COLUMNS = 0x07;
    for (const uint8_t* end = glyph + FONT_CELL_SIZE; glyph != end; ++glyph, cell += rowBytes) {
        const unsigned bits = *glyph;
        auto* row = reinterpret_cast<Pixel*>(cell);
        if (bits & LEFT_COLUMNS) {
#pragma GCC unroll 5
            for (int k = 0; k < 5; ++k) {
                if (bits & (0x80u >> k)) {
                    row[k] = static_cast<Pixel>(color);
                }
            }
        }
        if (bits & RIGHT_COLUMNS) {
#pragma GCC unroll 3
            for (int k = 5; k < FONT_CELL_SIZE; ++k) {
                if (bits & (0x80u >> k)) {
                    row[k] = static_cast<Pixel>(color);
                }
            }
        }
    }
}

// The columns and rows of a rectangle that lie on the screen: [first, end).
struct Span {
    int32_t first;
    int32_t end;
};

inline Span visible(int32_t start, int32_t length, int32_t screen) {
    return {start < 0 ? 0 : start, start + length > screen ? screen : start + length};
}

}  // namespace

void refreshFrameBuffer() {
    ShownBuffer shown{};
    askSystem(shown);
}

Color32* vramPixel(int32_t x, int32_t y) {
    refreshFrameBuffer();
    return frameBuffer == nullptr ? nullptr : frameBuffer + y * FRAME_STRIDE + x;
}

void drawText(const char* text, int32_t x, int32_t y, Color32 color) {
    Canvas canvas = newCanvas();
    int colorFormat = NO_FORMAT;
    uint32_t shown = 0;
    int32_t cellX = x;
    for (const char* character = text; *character != '\0'; ++character, cellX += FONT_CELL_SIZE) {
        // The first cell that would leave the screen ends the text.
        if (cellX < 0 || cellX > TEXT_MAX_X || y < 0 || y > TEXT_MAX_Y) {
            return;
        }
        uint8_t* cell = locate(canvas, cellX, y);
        if (cell != nullptr) {
            if (canvas.pixelFormat != colorFormat) {
                colorFormat = canvas.pixelFormat;
                shown = shownColor(color, colorFormat);
            }
            const uint8_t* glyph = font8x8[static_cast<unsigned char>(*character)];
            if (colorFormat == DISPLAY_PIXEL_FORMAT_8888) {
                drawGlyph<uint32_t>(glyph, cell, canvas.rowBytes, shown);
            } else {
                drawGlyph<uint16_t>(glyph, cell, canvas.rowBytes, shown);
            }
        }
        canvas.offset += FONT_CELL_SIZE << canvas.pixelShift;
    }
}

void drawBox(int32_t x, int32_t y, int32_t width, int32_t height, Color32 borderColor,
             Color32 fillColor) {
    const Span columns = visible(x, width, SCREEN_WIDTH);
    const Span rows = visible(y, height, SCREEN_HEIGHT);
    if (columns.first >= columns.end || rows.first >= rows.end) {
        return;
    }
    // The box's own left and right columns, where they are on the screen.
    const bool leftShown = columns.first == x;
    const bool rightShown = columns.end == x + width;
    const int32_t lastRow = y + height - 1;
    Canvas canvas = newCanvas();
    int colorFormat = NO_FORMAT;
    uint32_t border = 0;
    uint32_t fill = 0;
    for (int32_t r = rows.first; r < rows.end; ++r, canvas.offset += canvas.rowBytes) {
        uint8_t* row = locate(canvas, columns.first, r);
        if (row == nullptr) {
            continue;
        }
        if (canvas.pixelFormat != colorFormat) {
            colorFormat = canvas.pixelFormat;
            border = shownColor(borderColor, colorFormat);
            fill = shownColor(fillColor, colorFormat);
        }
        // The first and last rows are all border.
        const uint32_t inner = r == y || r == lastRow ? border : fill;
        const int32_t shift = canvas.pixelShift;
        uint8_t* first = row;
        uint8_t* end = row + ((columns.end - columns.first) << shift);
        if (rightShown) {
            end -= 1 << shift;
            fillPixels(end, 1, border, colorFormat);
        }
        if (leftShown) {
            fillPixels(first, 1, border, colorFormat);
            first += 1 << shift;
        }
        fillPixels(first, static_cast<int32_t>(end - first) >> shift, inner, colorFormat);
    }
}

void drawPicture(int32_t x, int32_t y, const Picture* picture, uint8_t upperOnly) {
    if (picture == nullptr) {
        return;
    }
    const Span columns = visible(x, PICTURE_SIZE, SCREEN_WIDTH);
    const Span rows =
        visible(y, upperOnly != 0 ? OVERLAY.neighbourRows : PICTURE_SIZE, SCREEN_HEIGHT);
    if (columns.first >= columns.end || rows.first >= rows.end) {
        return;
    }
    const int32_t firstColumn = columns.first - x;
    const int32_t count = columns.end - columns.first;
    Canvas canvas = newCanvas();
    int shownFormat = NO_FORMAT;
    const uint16_t* shown = nullptr;  // the picture in the 16-bit format, when it is a slot
    uint16_t converted[PICTURE_SIZE];  // a row of any other picture in that format
    for (int32_t r = rows.first; r < rows.end; ++r, canvas.offset += canvas.rowBytes) {
        uint8_t* row = locate(canvas, columns.first, r);
        if (row == nullptr) {
            continue;
        }
        const Color32* source = picture->pixels + (r - y) * PICTURE_SIZE + firstColumn;
        if (canvas.pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
            auto* to = reinterpret_cast<PixelWord*>(row);
            if (count == PICTURE_SIZE) {
                copyPictureRow(to, source);
            } else {
                for (int32_t i = 0; i < count; ++i) {
                    to[i] = source[i];
                }
            }
            continue;
        }
        if (canvas.pixelFormat != shownFormat) {
            shownFormat = canvas.pixelFormat;
            shown = shownSlotPixels(picture, shownFormat);
        }
        const uint16_t* from;
        if (shown != nullptr) {
            from = shown + (r - y) * PICTURE_SIZE + firstColumn;
        } else {
            convertPictureRow(source, converted, count, shownFormat);
            from = converted;
        }
        copyPixels16(reinterpret_cast<Pixel16*>(row), from, count);
    }
}
