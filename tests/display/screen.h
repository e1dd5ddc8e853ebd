// The shown framebuffer as a test sees it: take a copy, paint into the copy what a drawing
// should change, and compare the whole buffer, columns 480 to 511 included, so that a stray
// pixel anywhere shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "display/font8x8.h"
#include "module_types.h"

namespace testing_support {

class Screen {
  public:
    static constexpr int STRIDE = 512;

    Screen() = default;
    explicit Screen(std::span<const uint32_t> memory, int stride = STRIDE)
        : pixels_(memory.begin(), memory.end()), stride_(stride) {}

    uint32_t at(int x, int y) const { return pixels_.at(index(x, y)); }
    void set(int x, int y, uint32_t color) { pixels_.at(index(x, y)) = color; }

    void fill(int x, int y, int width, int height, uint32_t color) {
        for (int r = 0; r < height; ++r) {
            for (int k = 0; k < width; ++k) {
                set(x + k, y + r, color);
            }
        }
    }
    // Picture rows 0 to rows - 1 at (x, y).
    void picture(int x, int y, const Picture& picture, int rows) {
        for (int r = 0; r < rows; ++r) {
            for (int k = 0; k < PICTURE_SIZE; ++k) {
                set(x + k, y + r, picture.pixels[r * PICTURE_SIZE + k]);
            }
        }
    }
    // The set bits of the font's glyph, leftmost bit first.
    void glyph(int x, int y, unsigned char character, uint32_t color) {
        for (int r = 0; r < 8; ++r) {
            for (int k = 0; k < 8; ++k) {
                if (font8x8[character][r] & (0x80 >> k)) {
                    set(x + k, y + r, color);
                }
            }
        }
    }
    void text(int x, int y, const std::string& text, uint32_t color) {
        for (size_t i = 0; i < text.size(); ++i) {
            glyph(x + 8 * static_cast<int>(i), y, static_cast<unsigned char>(text[i]), color);
        }
    }
    // How many pixels of the rectangle hold `color`.
    int count(int x, int y, int width, int height, uint32_t color) const {
        int n = 0;
        for (int r = 0; r < height; ++r) {
            for (int k = 0; k < width; ++k) {
                n += at(x + k, y + r) == color;
            }
        }
        return n;
    }

    const std::vector<uint32_t>& pixels() const { return pixels_; }
    int stride() const { return stride_; }

  private:
    size_t index(int x, int y) const {
        return static_cast<size_t>(y) * stride_ + static_cast<size_t>(x);
    }

    std::vector<uint32_t> pixels_;
    int stride_ = STRIDE;
};

// The first few pixels that differ, with their coordinates.
inline ::testing::AssertionResult sameScreen(const Screen& actual, const Screen& expected) {
    if (actual.pixels().size() != expected.pixels().size()) {
        return ::testing::AssertionFailure() << "buffers of different sizes";
    }
    std::ostringstream out;
    int differences = 0;
    for (size_t i = 0; i < actual.pixels().size(); ++i) {
        if (actual.pixels()[i] != expected.pixels()[i]) {
            if (differences < 8) {
                out << " (" << i % actual.stride() << ", " << i / actual.stride()
                    << "): " << std::hex << actual.pixels()[i] << " instead of "
                    << expected.pixels()[i] << std::dec << ";";
            }
            ++differences;
        }
    }
    if (differences == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differences << " pixels differ:" << out.str();
}

}  // namespace testing_support
