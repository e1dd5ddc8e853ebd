// Drawing into every format and row width the display may show: colours narrowed to the nearest
// 16-bit value with alpha opaque, boxes, pictures and text at the pixels worked out by hand, and
// everything clipped at the screen's edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "display/framebuffer.h"
#include "display/pixel_format.h"
#include "layout_name.h"
#include "pictures/picture_slots.h"
#include "runtime/module.h"
#include "temp_stick.h"

namespace {

using testing_support::TempStick;

constexpr int F5650 = DISPLAY_PIXEL_FORMAT_5650;
constexpr int F5551 = DISPLAY_PIXEL_FORMAT_5551;
constexpr int F4444 = DISPLAY_PIXEL_FORMAT_4444;
constexpr int F8888 = DISPLAY_PIXEL_FORMAT_8888;

TEST(ShownColor, EachChannelBecomesTheNearestNarrowerValueAndAlphaIsOpaque) {
    struct Case {
        Color32 color;
        int format;
        uint32_t expected;
    };
    // 0xFF0D0C80: red 128, green 12, blue 13. Narrowed to the nearest value: 128 * 31 / 255 =
    // 15.6 -> 16, 128 * 63 / 255 = 31.6 -> 32, 128 * 15 / 255 = 7.5 -> 8 (half up); 12 * 63 /
    // 255 = 2.96 -> 3, 12 * 31 / 255 = 1.46 -> 1, 12 * 15 / 255 = 0.7 -> 1; 13 * 31 / 255 =
    // 1.58 -> 2, 13 * 15 / 255 = 0.76 -> 1.
    const Case cases[] = {
        {0xFFFFFFFF, F5650, 0xFFFF},
        {0xFFFFFFFF, F5551, 0xFFFF},
        {0xFFFFFFFF, F4444, 0xFFFF},
        {0xFF000000, F5650, 0x0000},
        {0xFF000000, F5551, 0x8000},
        {0xFF000000, F4444, 0xF000},
        {0x000000FF, F5551, 0x801F},  // alpha is always opaque
        {0xFF0000FF, F5650, 0x001F},
        {0xFF00FF00, F5650, 0x07E0},
        {0xFFFF0000, F5650, 0xF800},
        {0xFF0D0C80, F5650, 16 | 3 << 5 | 2 << 11},
        {0xFF0D0C80, F5551, 16 | 1 << 5 | 2 << 10 | 1 << 15},
        {0xFF0D0C80, F4444, 8 | 1 << 4 | 1 << 8 | 0xF << 12},
        {0x12345678, F8888, 0x12345678},  // as it is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownColor(c.color, c.format), c.expected)
            << std::hex << c.color << " in format " << std::dec << c.format;
    }
}

// The display in one format and row width, read pixel by pixel in that format.
class FormatTest : public ::testing::TestWithParam<std::pair<int, int>> {
  protected:
    void SetUp() override {
        resetModuleState();
        // A black game that does not repaint: every pixel that is not 0 was drawn by the module.
        console.display().setGamePicture(
            std::vector<uint32_t>(static_cast<size_t>(sim::Frame::WIDTH) * sim::Frame::HEIGHT, 0));
        console.display().setGameRepaints(false);
        console.display().setPixelFormat(format());
        console.display().setBufferWidth(width());
    }
    int format() const { return GetParam().first; }
    int width() const { return GetParam().second; }
    uint32_t pixel(int x, int y) {
        const auto* memory = reinterpret_cast<const uint8_t*>(console.display().memory().data());
        const size_t index =
            static_cast<size_t>(y) * static_cast<size_t>(width()) + static_cast<size_t>(x);
        if (format() == F8888) {
            uint32_t value;
            std::memcpy(&value, memory + 4 * index, 4);
            return value;
        }
        uint16_t value;
        std::memcpy(&value, memory + 2 * index, 2);
        return value;
    }
    uint32_t shown(Color32 color) { return shownColor(color, format()); }
    // The pixels whose value is not the untouched 0, anywhere in the buffer.
    size_t written() {
        const auto* memory = reinterpret_cast<const uint8_t*>(console.display().memory().data());
        const size_t bytes = static_cast<size_t>(width()) * 272 * (format() == F8888 ? 4 : 2);
        size_t count = 0;
        for (size_t i = 0; i < bytes; i += format() == F8888 ? 4 : 2) {
            count += memory[i] != 0 || memory[i + 1] != 0 ||
                     (format() == F8888 && (memory[i + 2] != 0 || memory[i + 3] != 0));
        }
        return count;
    }

    TempStick stick;
    sim::Console console{stick.root()};
};

constexpr Color32 BORDER = 0xFF2040F0;
constexpr Color32 FILL = 0xFF80C010;
constexpr Color32 TEXT = 0xFFF0F0F0;

TEST_P(FormatTest, ABoxIsItsBorderAroundItsFill) {
    drawBox(10, 20, 4, 3, BORDER, FILL);
    EXPECT_EQ(pixel(10, 20), shown(BORDER));
    EXPECT_EQ(pixel(13, 22), shown(BORDER));
    EXPECT_EQ(pixel(11, 21), shown(FILL));
    EXPECT_EQ(pixel(12, 21), shown(FILL));
    EXPECT_EQ(pixel(13, 21), shown(BORDER));
    EXPECT_EQ(written(), 12u) << "4 x 3 pixels and no other";
    // A box at an odd column, so that 16-bit pixels start half way into a word.
    drawBox(101, 50, 7, 2, BORDER, FILL);
    EXPECT_EQ(pixel(101, 50), shown(BORDER));
    EXPECT_EQ(pixel(107, 51), shown(BORDER));
    EXPECT_EQ(pixel(100, 50), 0u);
    EXPECT_EQ(pixel(108, 50), 0u);
}

TEST_P(FormatTest, PicturesAreCopiedAtEvenAndOddColumns) {
    pictureSlots[1].pixels[0] = 0xFF0000FF;
    pictureSlots[1].pixels[39] = 0xFF00FF00;
    pictureSlots[1].pixels[24 * PICTURE_SIZE + 5] = 0xFFFF0000;
    pictureSlots[1].pixels[39 * PICTURE_SIZE + 39] = 0xFFFFFFFF;
    ++pictureSlotLoads[1];  // as a load of the slot does
    for (const int x : {100, 201}) {
        drawPicture(x, 30, &pictureSlots[1], 0);
        EXPECT_EQ(pixel(x, 30), shown(0xFF0000FF)) << x;
        EXPECT_EQ(pixel(x + 39, 30), shown(0xFF00FF00)) << x;
        EXPECT_EQ(pixel(x + 5, 54), shown(0xFFFF0000)) << x;
        EXPECT_EQ(pixel(x + 39, 69), shown(0xFFFFFFFF)) << x;
        EXPECT_EQ(pixel(x + 1, 30), shown(0)) << "a pixel of zeros is drawn as black";
    }
    // A picture that is not a slot is converted as it is drawn.
    Picture other{};
    other.pixels[0] = 0xFF00FF00;
    drawPicture(300, 100, &other, 1);
    EXPECT_EQ(pixel(300, 100), shown(0xFF00FF00));
    EXPECT_EQ(pixel(300, 125), 0u) << "25 rows only";
}

// Every pixel of a picture lands at its place and nothing else is written, whichever half of a
// word the picture's first shown pixel and the framebuffer's row start at, cut by the screen's
// left or right edge or not, for a slot and for a picture converted as it is drawn.
TEST_P(FormatTest, EveryPixelOfAPictureLandsInItsPlaceAtEveryColumn) {
    for (int i = 0; i < PICTURE_SIZE * PICTURE_SIZE; ++i) {
        // No two neighbours alike in any format, none black.
        pictureSlots[2].pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x10409 + 0x808080);
    }
    ++pictureSlotLoads[2];
    Picture other = pictureSlots[2];
    for (const Picture* picture : std::initializer_list<const Picture*>{&pictureSlots[2], &other}) {
        for (const int x : {-3, -2, -1, 0, 1, 2, 3, 100, 101, 439, 440, 441, 442, 443}) {
            console.display().setPixelFormat(format());  // a fresh, black buffer
            drawPicture(x, 100, picture, 0);
            size_t shownPixels = 0;
            for (int row = 0; row < PICTURE_SIZE; ++row) {
                for (int column = 0; column < PICTURE_SIZE; ++column) {
                    if (x + column < 0 || x + column >= 480) {
                        continue;
                    }
                    ++shownPixels;
                    ASSERT_EQ(pixel(x + column, 100 + row),
                              shown(picture->pixels[row * PICTURE_SIZE + column]))
                        << "picture at x " << x << ", its pixel (" << column << ", " << row << ")";
                }
            }
            EXPECT_EQ(written(), shownPixels) << "picture at x " << x;
        }
    }
}

TEST_P(FormatTest, ASlotDrawnAgainAfterItsLoadShowsItsNewPixels) {
    pictureSlots[0].pixels[0] = 0xFF0000FF;
    ++pictureSlotLoads[0];
    drawPicture(40, 40, &pictureSlots[0], 1);
    EXPECT_EQ(pixel(40, 40), shown(0xFF0000FF));
    pictureSlots[0].pixels[0] = 0xFFFF0000;
    ++pictureSlotLoads[0];
    drawPicture(40, 40, &pictureSlots[0], 1);
    EXPECT_EQ(pixel(40, 40), shown(0xFFFF0000));
}

TEST_P(FormatTest, TextIsTheGlyphsSetBits) {
    // 'A': 20 50 88 88 F8 88 88 00 drawn at (3, 5).
    drawText("A", 3, 5, TEXT);
    EXPECT_EQ(pixel(5, 5), shown(TEXT));
    for (int x = 3; x <= 7; ++x) {
        EXPECT_EQ(pixel(x, 9), shown(TEXT)) << x;
    }
    EXPECT_EQ(pixel(4, 5), 0u);
    EXPECT_EQ(pixel(3, 12), 0u);
    EXPECT_EQ(written(), 1u + 2 + 2 + 2 + 5 + 2 + 2);
}

// At each edge of the screen only what lies on it is drawn, and nothing beyond the buffer.
TEST_P(FormatTest, BoxesAndPicturesAreClippedAtEveryEdgeOfTheScreen) {
    Picture picture{};
    for (int i = 0; i < PICTURE_SIZE * PICTURE_SIZE; ++i) {
        picture.pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    }
    drawBox(-2, -2, 5, 5, BORDER, FILL);  // top left: its inner part shows
    EXPECT_EQ(pixel(0, 0), shown(FILL));
    EXPECT_EQ(pixel(2, 0), shown(BORDER));  // its right border
    EXPECT_EQ(pixel(0, 2), shown(BORDER));  // its bottom border
    drawBox(478, 270, 5, 5, BORDER, FILL);  // bottom right: its top-left corner shows
    EXPECT_EQ(pixel(478, 270), shown(BORDER));
    EXPECT_EQ(pixel(479, 271), shown(FILL));
    drawPicture(-10, 100, &picture, 0);  // left edge
    EXPECT_EQ(pixel(0, 100), shown(picture.pixels[10]));
    EXPECT_EQ(pixel(29, 139), shown(picture.pixels[39 * PICTURE_SIZE + 39]));
    drawPicture(470, 250, &picture, 0);  // right and bottom edges
    EXPECT_EQ(pixel(479, 271), shown(picture.pixels[21 * PICTURE_SIZE + 9]));
    drawPicture(200, -10, &picture, 1);  // top edge, the upper 25 rows only
    EXPECT_EQ(pixel(200, 0), shown(picture.pixels[10 * PICTURE_SIZE]));
    EXPECT_EQ(pixel(239, 14), shown(picture.pixels[24 * PICTURE_SIZE + 39]));
    EXPECT_EQ(pixel(200, 15), 0u) << "rows 25 on are not drawn";
    if (width() > 480) {
        EXPECT_EQ(pixel(480, 271), 0u) << "nothing right of the screen";
    }
}

std::string layoutName(const ::testing::TestParamInfo<std::pair<int, int>>& layout) {
    return testing_support::layoutName(layout.param.first, layout.param.second);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(std::make_pair(F8888, 512), std::make_pair(F8888, 480),
                                           std::make_pair(F8888, 1024), std::make_pair(F5650, 512),
                                           std::make_pair(F5650, 600), std::make_pair(F5551, 512),
                                           std::make_pair(F4444, 768)),
                         layoutName);

}  // namespace
