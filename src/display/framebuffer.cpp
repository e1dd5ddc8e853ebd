#include "display/framebuffer.h"

#include <stddef.h>
#include <string.h>

#include "display/font8x8.h"
#include "display/overlay_geometry.h"
#include "display/pixel_format.h"
#include "platform/system_operations.h"

Color32* frameBuffer = nullptr;

// Every frame of the overlay costs the game the time these loops take on the console's CPU, a
// MIPS without vector units. The usual framebuffer (32-bit pixels in rows of 512) is drawn
// inline: rows filled and copied a word a pixel, unrolled so that the loads and stores are most
// of the work, the framebuffer asked for inline before every row and character. Any other
// layout (a 16-bit format, another row width) is drawn row by row out of line, with colours and
// pictures converted to its format once rather than for every pixel.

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

inline ShownBuffer newShownBuffer() {
    ShownBuffer shown;
    shown.mode = 0;
    shown.bufferWidth = 0;
    shown.pixelFormat = 0;
    return shown;
}

// Whether the buffer has the usual layout, the one frameBuffer stands for: 32-bit pixels and
// rows of `usualWidth` (FRAME_STRIDE, or a width no buffer has, to send every row out of line).
inline bool hasUsualLayout(const ShownBuffer& shown, int32_t usualWidth = FRAME_STRIDE) {
    return ((shown.pixelFormat ^ DISPLAY_PIXEL_FORMAT_8888) | (shown.bufferWidth ^ usualWidth)) ==
           0;
}

// The address to draw through for one the system reports: a framebuffer in video memory is
// drawn uncached, whichever of its addresses is reported, since stores left in the CPU's data
// cache reach the screen late, or are written back after the game has drawn its next frame and
// smear the overlay over it. Any other address, null included, is used as it is.
inline __attribute__((always_inline)) void* drawnThrough(void* reported) {
    static_assert(VIDEO_MEMORY_BYTES == uint32_t{1} << 21 && VIDEO_MEMORY % VIDEO_MEMORY_BYTES == 0,
                  "video memory is 2 MiB, aligned to its size");
    const auto address = reinterpret_cast<uintptr_t>(reported);
    if ((address >> 21) == (VIDEO_MEMORY >> 21)) {
        return reinterpret_cast<void*>(address | uintptr_t{1} << UNCACHED_BIT);
    }
    return reported;
}

// Asks the system afresh for the framebuffer being shown: the game may flip buffers between two
// rows, and the next row must land in the buffer that is shown then. The address is cleared
// first, so that a question left unanswered draws nothing rather than reuse an earlier answer.
inline __attribute__((always_inline)) void askSystem(ShownBuffer& shown) {
    sceDisplayGetMode(&shown.mode, &shown.modeWidth, &shown.modeHeight);
    shown.address = nullptr;
    sceDisplayGetFrameBuf(&shown.address, &shown.bufferWidth, &shown.pixelFormat, shown.mode);
    frameBuffer =
        hasUsualLayout(shown) ? static_cast<Color32*>(drawnThrough(shown.address)) : nullptr;
}

// In any layout: the first byte of pixel (x, y), or null when the module cannot draw in the
// buffer: no address, an unknown format, a row width short of the screen or wider than a row of
// the video memory.
uint8_t* pixelIn(const ShownBuffer& shown, int32_t x, int32_t y) {
    const int32_t width = shown.bufferWidth;
    auto* buffer = static_cast<uint8_t*>(drawnThrough(shown.address));
    if (buffer == nullptr || static_cast<uint32_t>(shown.pixelFormat) > DISPLAY_PIXEL_FORMAT_8888 ||
        width < MIN_BUFFER_WIDTH || width > MAX_BUFFER_WIDTH) {
        return nullptr;
    }
    const int32_t shift = shown.pixelFormat == DISPLAY_PIXEL_FORMAT_8888 ? 2 : 1;
    return buffer + ((y * width + x) << shift);
}

// Colours as the format they were last drawn in stores them, converted when the format changes.
struct ShownColors {
    int pixelFormat;
    uint32_t colors[2];
};

inline ShownColors newShownColors() {
    return {NO_FORMAT, {0, 0}};
}

void convertColors(ShownColors& shown, int pixelFormat, Color32 first, Color32 second) {
    if (shown.pixelFormat != pixelFormat) {
        shown.pixelFormat = pixelFormat;
        shown.colors[0] = shownColor(first, pixelFormat);
        shown.colors[1] = shownColor(second, pixelFormat);
    }
}

// `count` words of one value: sixteen stores a turn, then what is left in at most four steps.
inline __attribute__((always_inline)) void fillWords(PixelWord* to, int32_t count, uint32_t value) {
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

// `count` pixels of one colour in any format; 16-bit ones two a word, with a lone pixel at either
// end where the words do not reach.
void fillPixels(uint8_t* to, int32_t count, uint32_t color, int pixelFormat) {
    if (count <= 0) {
        return;
    }
    if (pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
        fillWords(reinterpret_cast<PixelWord*>(to), count, color);
        return;
    }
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
    // Eight loads, then eight stores, so that no store waits for the load just before it.
#pragma GCC unroll 5
    for (int i = 0; i < PICTURE_SIZE; i += 8, to += 8, from += 8) {
        const Color32 a = from[0];
        const Color32 b = from[1];
        const Color32 c = from[2];
        const Color32 d = from[3];
        const Color32 e = from[4];
        const Color32 f = from[5];
        const Color32 g = from[6];
        const Color32 h = from[7];
        to[0] = a;
        to[1] = b;
        to[2] = c;
        to[3] = d;
        to[4] = e;
        to[5] = f;
        to[6] = g;
        to[7] = h;
    }
#else
    memcpy(to, from, sizeof(Color32) * PICTURE_SIZE);
#endif
}

// `count` words, four a turn with the loads before the stores, as for the 32-bit rows.
void copyWords(PixelWord* to, const PixelWord* from, int32_t count) {
    for (; count >= 4; count -= 4, to += 4, from += 4) {
        const uint32_t a = from[0];
        const uint32_t b = from[1];
        const uint32_t c = from[2];
        const uint32_t d = from[3];
        to[0] = a;
        to[1] = b;
        to[2] = c;
        to[3] = d;
    }
    for (; count > 0; --count) {
        *to++ = *from++;
    }
}

// `count` 16-bit pixels, two a word wherever the rows allow: when both start at the same half
// of a word, words are copied as they are; otherwise each word stored is put together from the
// halves of two loaded ones (little-endian: the pixel at the lower address is the lower half).
// Only words holding at least one of the source's pixels are read.
void copyPixels16(Pixel16* to, const Pixel16* from, int32_t count) {
    if (count <= 0) {
        return;
    }
    if ((reinterpret_cast<uintptr_t>(to) & 2) != 0) {
        *to++ = *from++;
        --count;
    }
    if (count & 1) {
        to[count - 1] = from[count - 1];
    }
    auto* words = reinterpret_cast<PixelWord*>(to);
    int32_t pairs = count >> 1;
    if ((reinterpret_cast<uintptr_t>(from) & 2) == 0) {
        copyWords(words, reinterpret_cast<const PixelWord*>(from), pairs);
        return;
    }
    const auto* source = reinterpret_cast<const PixelWord*>(from - 1);
    uint32_t lower = *source++ >> 16;
    for (; pairs >= 4; pairs -= 4, words += 4, source += 4) {
        const uint32_t a = source[0];
        const uint32_t b = source[1];
        const uint32_t c = source[2];
        const uint32_t d = source[3];
        words[0] = lower | a << 16;
        words[1] = a >> 16 | b << 16;
        words[2] = b >> 16 | c << 16;
        words[3] = c >> 16 | d << 16;
        lower = d >> 16;
    }
    for (; pairs > 0; --pairs) {
        const uint32_t next = *source++;
        *words++ = lower | next << 16;
        lower = next >> 16;
    }
}

// The set bits of each glyph row, leftmost first. Rows without any are skipped at once, and so
// are the three right-hand columns where they are clear, as they are in every printable
// character (its spacing lies there).
template <typename Pixel>
inline __attribute__((always_inline)) void drawGlyph(const uint8_t* glyph, uint8_t* cell,
                                                     int32_t rowBytes, uint32_t color) {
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

// ---- any other layout, row by row --------------------------------------------------------

__attribute__((noinline)) void drawCellElsewhere(const ShownBuffer& shown, ShownColors& colors,
                                                 const uint8_t* glyph, int32_t x, int32_t y,
                                                 Color32 color) {
    uint8_t* cell = pixelIn(shown, x, y);
    if (cell == nullptr) {
        return;
    }
    convertColors(colors, shown.pixelFormat, color, color);
    if (shown.pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
        drawGlyph<uint32_t>(glyph, cell, shown.bufferWidth * 4, colors.colors[0]);
    } else {
        drawGlyph<uint16_t>(glyph, cell, shown.bufferWidth * 2, colors.colors[0]);
    }
}

// The box's own left and right columns are drawn in `border` where they are on the screen; the
// columns between, in `inner`.
struct BoxRow {
    Span columns;
    bool leftShown;
    bool rightShown;
};

__attribute__((noinline)) void drawBoxRowElsewhere(const ShownBuffer& shown, ShownColors& colors,
                                                   const BoxRow& box, int32_t y, bool edgeRow,
                                                   Color32 borderColor, Color32 fillColor) {
    uint8_t* row = pixelIn(shown, box.columns.first, y);
    if (row == nullptr) {
        return;
    }
    const int format = shown.pixelFormat;
    convertColors(colors, format, borderColor, fillColor);
    const uint32_t border = colors.colors[0];
    const int32_t shift = format == DISPLAY_PIXEL_FORMAT_8888 ? 2 : 1;
    uint8_t* first = row;
    uint8_t* end = row + ((box.columns.end - box.columns.first) << shift);
    if (box.rightShown) {
        end -= 1 << shift;
        fillPixels(end, 1, border, format);
    }
    if (box.leftShown && first <= end) {
        fillPixels(first, 1, border, format);
        first += 1 << shift;
    }
    fillPixels(first, static_cast<int32_t>(end - first) >> shift,
               edgeRow ? border : colors.colors[1], format);
}

// A picture's pixels in the format it was last drawn in: a slot's converted pixels, looked up
// when the format changes; null for a picture that is converted a row at a time.
struct ShownPicture {
    int pixelFormat;
    const uint16_t* pixels;
};

__attribute__((noinline)) void drawPictureRowElsewhere(const ShownBuffer& shown,
                                                       ShownPicture& converted,
                                                       const Picture* picture, int32_t pictureRow,
                                                       Span columns, int32_t firstColumn,
                                                       int32_t y) {
    uint8_t* row = pixelIn(shown, columns.first, y);
    if (row == nullptr) {
        return;
    }
    const int32_t count = columns.end - columns.first;
    const int32_t offset = pictureRow * PICTURE_SIZE + firstColumn;
    if (shown.pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
        copyWords(reinterpret_cast<PixelWord*>(row), picture->pixels + offset, count);
        return;
    }
    if (converted.pixelFormat != shown.pixelFormat) {
        converted.pixelFormat = shown.pixelFormat;
        converted.pixels = shownSlotPixels(picture, shown.pixelFormat);
    }
    if (converted.pixels != nullptr) {
        copyPixels16(reinterpret_cast<Pixel16*>(row), converted.pixels + offset, count);
        return;
    }
    // Word-aligned, so that the copy may read it a word at a time.
    alignas(4) uint16_t convertedRow[PICTURE_SIZE];
    convertPictureRow(picture->pixels + offset, convertedRow, count, shown.pixelFormat);
    copyPixels16(reinterpret_cast<Pixel16*>(row), convertedRow, count);
}

}  // namespace

void refreshFrameBuffer() {
    ShownBuffer shown = newShownBuffer();
    askSystem(shown);
}

Color32* vramPixel(int32_t x, int32_t y) {
    refreshFrameBuffer();
    return frameBuffer == nullptr ? nullptr : frameBuffer + y * FRAME_STRIDE + x;
}

void drawText(const char* text, int32_t x, int32_t y, Color32 color) {
    ShownBuffer shown = newShownBuffer();
    ShownColors colors = newShownColors();
    // The first cell that would leave the screen ends the text: above or below it, that is the
    // first cell.
    if (y < 0 || y > TEXT_MAX_Y) {
        return;
    }
    int32_t cellX = x;
    int32_t cellOffset = y * FRAME_STRIDE + x;  // in the usual layout
    for (const char* character = text; *character != '\0';
         ++character, cellX += FONT_CELL_SIZE, cellOffset += FONT_CELL_SIZE) {
        if (cellX < 0 || cellX > TEXT_MAX_X) {
            return;
        }
        askSystem(shown);
        const uint8_t* glyph = font8x8[static_cast<unsigned char>(*character)];
        if (!hasUsualLayout(shown)) {
            drawCellElsewhere(shown, colors, glyph, cellX, y, color);
        } else if (auto* buffer = static_cast<Color32*>(drawnThrough(shown.address))) {
            drawGlyph<uint32_t>(glyph, reinterpret_cast<uint8_t*>(buffer + cellOffset),
                                FRAME_STRIDE * sizeof(Color32), color);
        }
    }
}

void drawBox(int32_t x, int32_t y, int32_t width, int32_t height, Color32 borderColor,
             Color32 fillColor) {
    const Span rows = visible(y, height, SCREEN_HEIGHT);
    BoxRow box{visible(x, width, SCREEN_WIDTH), false, false};
    if (box.columns.first >= box.columns.end || rows.first >= rows.end) {
        return;
    }
    box.leftShown = box.columns.first == x;
    box.rightShown = box.columns.end == x + width;
    const int32_t count = box.columns.end - box.columns.first;
    const int32_t lastRow = y + height - 1;
    ShownBuffer shown = newShownBuffer();
    ShownColors colors = newShownColors();
    int32_t rowOffset = rows.first * FRAME_STRIDE + box.columns.first;  // in the usual layout
    for (int32_t r = rows.first; r < rows.end; ++r, rowOffset += FRAME_STRIDE) {
        askSystem(shown);
        // The first and last rows are all border (found after asking: nothing to keep across
        // the calls).
        const bool edgeRow = r == y || r == lastRow;
        if (!hasUsualLayout(shown)) {
            drawBoxRowElsewhere(shown, colors, box, r, edgeRow, borderColor, fillColor);
            continue;
        }
        auto* buffer = static_cast<Color32*>(drawnThrough(shown.address));
        if (buffer == nullptr) {
            continue;
        }
        auto* first = reinterpret_cast<PixelWord*>(buffer + rowOffset);
        PixelWord* end = first + count;
        if (box.rightShown) {
            *--end = borderColor;
        }
        if (box.leftShown && first <= end) {
            *first++ = borderColor;
        }
        fillWords(first, static_cast<int32_t>(end - first), edgeRow ? borderColor : fillColor);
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
    // Whole rows in the usual layout are copied inline; rows cut by the screen's edge, like any
    // other layout, out of line.
    const int32_t usualWidth = columns.end - columns.first == PICTURE_SIZE ? FRAME_STRIDE : 0;
    ShownBuffer shown = newShownBuffer();
    ShownPicture converted = {NO_FORMAT, nullptr};
    int32_t rowOffset = rows.first * FRAME_STRIDE + columns.first;  // in the usual layout
    for (int32_t r = rows.first; r < rows.end; ++r, rowOffset += FRAME_STRIDE) {
        askSystem(shown);
        if (!hasUsualLayout(shown, usualWidth)) {
            drawPictureRowElsewhere(shown, converted, picture, r - y, columns, firstColumn, r);
        } else if (auto* buffer = static_cast<Color32*>(drawnThrough(shown.address))) {
            copyPictureRow(reinterpret_cast<PixelWord*>(buffer + rowOffset),
                           picture->pixels + (r - y) * PICTURE_SIZE);
        }
    }
}
