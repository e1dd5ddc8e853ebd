// Drawing into the shown framebuffer: addressing, text clipping, boxes, pictures, one address
// fetch per row or character, and nothing written into a buffer of another shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "display/font8x8.h"
#include "display/framebuffer.h"
#include "platform/system_operations.h"
#include "runtime/module.h"
#include "screen.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::sameScreen;
using testing_support::Screen;
using testing_support::TempStick;

constexpr uint32_t TEXT = 0xFF1020F0;
constexpr uint32_t BORDER = 0xFF0000AA;
constexpr uint32_t FILL = 0xFFBBCC00;

// A picture whose every pixel differs, alpha byte included.
Picture numberedPicture(uint32_t seed) {
    Picture picture{};
    for (uint32_t i = 0; i < PICTURE_SIZE * PICTURE_SIZE; ++i) {
        picture.pixels[i] = seed ^ (i * 2654435761u);
    }
    return picture;
}

class FramebufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        console.display().setGameRepaints(false);
        console.trace().setRecording(true);
        resetModuleState();
    }
    Screen screen() { return Screen(console.display().memory(), console.display().bufferWidth()); }
    uint64_t fetches() { return console.trace().count(Call::DisplayGetFrameBuf); }

    TempStick stick;
    sim::Console console{stick.root()};
};

TEST_F(FramebufferTest, VramPixelAddressesRowsOf512FetchedAfresh) {
    const auto* start = reinterpret_cast<const uint8_t*>(console.display().memory().data());
    const auto* pixel = reinterpret_cast<const uint8_t*>(vramPixel(5, 3));
    EXPECT_EQ(pixel - start, (3 * 512 + 5) * 4);
    EXPECT_EQ(frameBuffer, reinterpret_cast<const Color32*>(start));
    EXPECT_EQ(vramPixel(0, 0), reinterpret_cast<const Color32*>(start));
    EXPECT_EQ(console.trace().count(Call::DisplayGetMode), 2u);
    EXPECT_EQ(fetches(), 2u);

    // Each fetch asks for the mode first and passes it on.
    const auto& records = console.trace().records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].call, Call::DisplayGetMode);
    EXPECT_EQ(records[1].call, Call::DisplayGetFrameBuf);
    const std::string modePassedOn =
        std::string(",512,3,").append(std::to_string(console.display().mode())).append("]");
    EXPECT_TRUE(records[1].arguments().ends_with(modePassedOn));
    EXPECT_EQ(records[2].call, Call::DisplayGetMode);
}

TEST_F(FramebufferTest, TextEndsAtTheFirstCellThatLeavesTheScreen) {
    const struct {
        const char* what;
        std::string text;
        int x, y;
        std::vector<int> cells;  // x of each cell drawn, all at y
    } cases[] = {
        {"four letters at 457: the third would start at 473", "AAAA", 457, 0, {457, 465}},
        {"the bottom-right cell", "AB", 472, 264, {472}},
        {"the top-left cell", "A", 0, 0, {0}},
        {"x = -1", "A", -1, 0, {}},
        {"x = -8: the second cell would fit, but the first ends the text", "AA", -8, 0, {}},
        {"y = 265", "A", 10, 265, {}},
        {"y = -1", "A", 10, -1, {}},
        {"an empty text", "", 10, 10, {}},
        {"a space is a blank cell", " ", 10, 10, {10}},
        {"letters and a space", "Ab c", 100, 50, {100, 108, 116, 124}},
        {"bytes of 0x80 and above have their own glyphs",
         "\x80\xE1\xFF\xDB",
         200,
         100,
         {200, 208, 216, 224}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.trace().clear();
        Screen expected = screen();
        for (size_t i = 0; i < c.cells.size(); ++i) {
            expected.glyph(c.cells[i], c.y, static_cast<unsigned char>(c.text[i]), TEXT);
        }
        drawText(c.text.c_str(), c.x, c.y, TEXT);
        EXPECT_TRUE(sameScreen(screen(), expected));
        EXPECT_EQ(fetches(), c.cells.size())
            << "one fetch before each cell, none for a cell not drawn";
        EXPECT_EQ(console.trace().count(Call::DisplayGetMode), c.cells.size());
    }
}

// Stores through video memory's cached address would reach the screen only when the CPU's data
// cache writes them back: the module draws through the uncached address of whichever address of
// video memory is reported, and through any other address as it is.
TEST_F(FramebufferTest, VideoMemoryIsDrawnThroughItsUncachedAddressAnyOtherAsItIs) {
    struct Case {
        uint64_t reported;
        uint64_t drawnThrough;
    };
    std::vector<Case> cases = {
        {0x04000000, 0x44000000},  // video memory's first byte, cached
        {0x04088000, 0x44088000},  // a second buffer in it
        {0x041FFFFC, 0x441FFFFC},  // its last word
        {0x44000000, 0x44000000},  // already uncached
        {0x44088000, 0x44088000},  // the second buffer, uncached
        {0x03FFFFFC, 0x03FFFFFC},  // just below video memory
        {0x04200000, 0x04200000},  // just above it
        {0x08800000, 0x08800000},  // user memory
        {0x88000000, 0x88000000},  // kernel memory
    };
    if (sizeof(uintptr_t) == 8) {
        // On a 64-bit PC, a pointer whose lower 32 bits look like video memory.
        cases.push_back({0x1004000000, 0x1004000000});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        console.display().setReportedAddress(c.reported);
        refreshFrameBuffer();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frameBuffer), c.drawnThrough);
    }
}

// Wherever the buffer lies and whichever of its addresses is reported, what the module draws is
// on the screen at the next vertical blank.
TEST_F(FramebufferTest, EveryFrameShowsWhatWasDrawnWhereverTheBufferLies) {
    for (const auto place :
         {sim::FramebufferAddress::CachedVideoMemory, sim::FramebufferAddress::UncachedVideoMemory,
          sim::FramebufferAddress::MainMemory}) {
        SCOPED_TRACE(static_cast<int>(place));
        console.display().setFramebufferAddress(place);
        Screen expected = screen();
        expected.fill(100, 90, 126, 16, BORDER);
        expected.fill(101, 91, 124, 14, FILL);
        drawBox(100, 90, 126, 16, BORDER, FILL);
        sceDisplayWaitVblankStart();
        EXPECT_TRUE(sameScreen(screen(), expected));
        EXPECT_FALSE(console.display().firstUnshownDrawing());
    }
}

TEST_F(FramebufferTest, ASmallBoxIsEightBorderPixelsAroundOneFillPixel) {
    Screen expected = screen();
    expected.fill(10, 10, 3, 3, BORDER);
    expected.set(11, 11, FILL);
    drawBox(10, 10, 3, 3, BORDER, FILL);
    EXPECT_TRUE(sameScreen(screen(), expected));
    EXPECT_EQ(fetches(), 3u) << "one fetch per row";
}

TEST_F(FramebufferTest, TheNameBoxHas280BorderPixelsAround124By14Fill) {
    Screen expected = screen();
    expected.fill(100, 90, 126, 16, BORDER);
    expected.fill(101, 91, 124, 14, FILL);
    drawBox(100, 90, 126, 16, BORDER, FILL);
    const Screen drawn = screen();
    EXPECT_TRUE(sameScreen(drawn, expected));
    EXPECT_EQ(drawn.count(100, 90, 126, 16, BORDER), 280);
    EXPECT_EQ(drawn.count(100, 90, 126, 16, FILL), 124 * 14);
    EXPECT_EQ(fetches(), 16u);
}

TEST_F(FramebufferTest, ThinBoxesAreAllBorder) {
    const struct {
        const char* what;
        int width, height;
        int borderWidth, borderHeight;  // the rectangle painted in the border colour
        uint64_t fetches;
    } cases[] = {
        {"height 0", 6, 0, 0, 0, 0},
        {"height -1", 6, -1, 0, 0, 0},
        {"height -100", 6, -100, 0, 0, 0},
        {"height 1", 6, 1, 6, 1, 1},
        {"height 2", 6, 2, 6, 2, 2},
        {"width 2: the two border columns", 2, 5, 2, 5, 5},
        {"width 1: one column", 1, 5, 1, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.trace().clear();
        Screen expected = screen();
        expected.fill(300, 200, c.borderWidth, c.borderHeight, BORDER);
        drawBox(300, 200, c.width, c.height, BORDER, FILL);
        EXPECT_TRUE(sameScreen(screen(), expected));
        EXPECT_EQ(fetches(), c.fetches);
    }
}

TEST_F(FramebufferTest, APictureIsCopiedWholeOrItsUpper25Rows) {
    const Picture picture = numberedPicture(0x00C0FFEE);
    const struct {
        uint8_t upperOnly;
        int rows;
    } cases[] = {{0, 40}, {1, 25}, {2, 25}, {255, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.upperOnly));
        console.trace().clear();
        Screen expected = screen();
        // At the bottom-right corner of the screen, alpha bytes and all.
        expected.picture(440, 232, picture, c.rows);
        drawPicture(440, 232, &picture, c.upperOnly);
        EXPECT_TRUE(sameScreen(screen(), expected));
        EXPECT_EQ(fetches(), static_cast<uint64_t>(c.rows));
        console.display().setGamePicture(
            console.display().gamePicture());  // repaint for the next case
    }
}

TEST_F(FramebufferTest, ANullPictureDrawsNothingAndFetchesNothing) {
    const Screen before = screen();
    drawPicture(10, 10, nullptr, 0);
    drawPicture(10, 10, nullptr, 1);
    EXPECT_TRUE(sameScreen(screen(), before));
    EXPECT_EQ(console.trace().totalCount(), 0u);
}

// A null address, 16-bit pixels or rows of another width: the module writes nothing at all.
// The simulated buffer has the size such a buffer really has, so a write past it is caught.
// A buffer the module cannot draw in gets nothing; the other formats and widths are drawn (see
// pixel_format_test.cpp).
TEST_F(FramebufferTest, NothingIsWrittenWithoutAnAddressOrIntoABufferOfUnknownShape) {
    const Picture picture = numberedPicture(0xFF000000);
    const struct {
        const char* what;
        bool null;
        int format;
        int width;
    } cases[] = {
        {"null address", true, 3, 512},
        {"an unknown pixel format", false, 4, 512},
        {"rows narrower than the screen", false, 3, 479},
        {"rows wider than the video memory's", false, 0, 1025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.trace().clear();
        console.display().setReportNullAddress(c.null);
        console.display().setPixelFormat(c.format);
        console.display().setBufferWidth(c.width);
        const Screen before = screen();

        EXPECT_EQ(vramPixel(5, 3), nullptr);
        EXPECT_EQ(frameBuffer, nullptr);
        drawText("AB", 472 - 8, 264, TEXT);
        drawBox(353, 255, 126, 16, BORDER, FILL);
        drawPicture(439, 231, &picture, 0);
        drawPicture(0, 0, &picture, 1);
        EXPECT_TRUE(sameScreen(screen(), before));
        EXPECT_EQ(frameBuffer, nullptr);
        EXPECT_EQ(fetches(), 1u + 2 + 16 + 40 + 25) << "the system is still asked before every row";

        // Back to the usual buffer: the next fetch draws again.
        console.display().setReportNullAddress(false);
        console.display().setPixelFormat(3);
        console.display().setBufferWidth(512);
        Screen expected = screen();
        expected.fill(0, 0, 2, 1, BORDER);
        drawBox(0, 0, 2, 1, BORDER, FILL);
        EXPECT_TRUE(sameScreen(screen(), expected));
    }
}

}  // namespace
