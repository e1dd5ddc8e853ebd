/*
 * Draws text in the 8x8 font and lays out pictures with captions on one sheet, up to three cells
 * across. contactSheet first sizes every cell for the longest caption so that all rows line up. It
 * then copies each enlarged picture into its cell and writes the caption lines beneath it, with
 * the first line in a colour of its own.
 */
#include "run/contact_sheet.h"

#include <algorithm>

#include "display/font8x8.h"

namespace quern {

namespace {

constexpr int COLUMNS = 3;
constexpr uint32_t BACKGROUND = rgba(28, 28, 36);
constexpr uint32_t CAPTION = rgba(236, 236, 228);
constexpr uint32_t FIRST_LINE = rgba(240, 190, 80);

}  // namespace

void drawFontText(Image& image, std::string_view text, int x, int y, int size, uint32_t color) {
    for (const char byte : text) {
        const uint8_t* glyph = font8x8[static_cast<uint8_t>(byte)];
        for (int row = 0; row < FONT_CELL_SIZE; ++row) {
            for (int column = 0; column < FONT_CELL_SIZE; ++column) {
                // The top bit of each glyph row byte is the leftmost pixel, so column 0 tests
                // 0x80.
                if ((glyph[row] & (0x80 >> column)) == 0) {
                    continue;
                }
                for (int dy = 0; dy < size; ++dy) {
                    for (int dx = 0; dx < size; ++dx) {
                        const int px = x + column * size + dx;
                        const int py = y + row * size + dy;
                        // Pixels outside the image are skipped, so text may start or run off the
                        // edge.
                        if (px >= 0 && py >= 0 && px < image.width && py < image.height) {
                            image.at(px, py) = color;
                        }
                    }
                }
            }
        }
        x += FONT_CELL_SIZE * size;
    }
}

Image contactSheet(std::span<const SheetCell> cells, int scale) {
    // Text is drawn at least twice the font cell size, even at scale 1.
    const int textSize = std::max(2, scale);
    const int lineHeight = (FONT_CELL_SIZE + 3) * textSize;
    size_t lines = 0;
    for (const SheetCell& cell : cells) {
        lines = std::max(lines, cell.caption.size());
    }
    const int margin = 8 * scale;
    const int pictureWidth = 480 * scale;
    const int pictureHeight = 272 * scale;
    const int cellWidth = pictureWidth + margin;
    const int cellHeight =
        pictureHeight + margin / 2 + static_cast<int>(lines) * lineHeight + margin;
    // Fewer than three cells make a narrower sheet. No cells still give one column and one empty
    // row of background.
    const int columns = std::min<int>(COLUMNS, std::max<int>(1, static_cast<int>(cells.size())));
    const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
    Image sheet(margin + columns * cellWidth, margin + std::max(rows, 1) * cellHeight, BACKGROUND);
    for (size_t i = 0; i < cells.size(); ++i) {
        const int left = margin + static_cast<int>(i % columns) * cellWidth;
        const int top = margin + static_cast<int>(i / columns) * cellHeight;
        // Rows are copied without clipping, so each picture must be at most 480 by 272 before it
        // is enlarged.
        const Image large = enlarge(*cells[i].picture, scale);
        for (int y = 0; y < large.height; ++y) {
            std::copy_n(&large.pixels[static_cast<size_t>(y) * large.width], large.width,
                        &sheet.at(left, top + y));
        }
        int y = top + pictureHeight + margin / 2;
        // A caption longer than its picture is wide is cut, not run into the next cell.
        const size_t fits = static_cast<size_t>(pictureWidth / (FONT_CELL_SIZE * textSize));
        for (size_t line = 0; line < cells[i].caption.size(); ++line) {
            drawFontText(sheet, std::string_view(cells[i].caption[line]).substr(0, fits), left, y,
                         textSize, line == 0 ? FIRST_LINE : CAPTION);
            y += lineHeight;
        }
    }
    return sheet;
}

}  // namespace quern
