// The frames that matter of a run on one picture, each with a caption: when, what happened, and
// which profile was selected. Captions are drawn with the console's own font, so a profile's
// name shows as the console shows it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_io.h"

namespace quern {

struct SheetCell {
    const Image* picture = nullptr;    // 480 x 272
    std::vector<std::string> caption;  // lines of bytes, each drawn with the font's glyphs
};

// `text`'s bytes in the console's font from (x, y), each pixel `size` times across and down.
void drawFontText(Image& image, std::string_view text, int x, int y, int size, uint32_t color);

// The cells in rows of three, pictures enlarged `scale` times, captions at least twice the font's
// size so that they read well.
Image contactSheet(std::span<const SheetCell> cells, int scale);

}  // namespace quern
