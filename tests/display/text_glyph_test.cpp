// Text painted with the built-in font's own glyphs, by the bytes they are known to have: these
// pin down the bit order (0x80 leftmost) and the rows (byte 0 on top) of what drawText paints.
#include <gtest/gtest.h>

#include <cstring>

#include "console.h"
#include "display/framebuffer.h"
#include "display/selector_view.h"
#include "pictures/picture_slots.h"
#include "profiles/profile_table.h"
#include "screen.h"
#include "temp_stick.h"

namespace {

using testing_support::sameScreen;
using testing_support::Screen;
using testing_support::TempStick;

constexpr uint32_t INK = 0xFF2040F0;

class TextWithTheBuiltInFont : public ::testing::Test {
  protected:
    // With the game's repaints off, the screen changes only where a test draws, so a snapshot
    // taken before drawText serves as the background.
    void SetUp() override { console.display().setGameRepaints(false); }
    Screen screen() { return Screen(console.display().memory()); }

    TempStick stick;
    // Declared after stick, so the stick exists before the console is built on its root.
    sim::Console console{stick.root()};
};

TEST_F(TextWithTheBuiltInFont, TheLetterAHasItsApexAndBarWhereItsBytesPutThem) {
    const Screen before = screen();
    // 0x20 sets column 2 of row 0, putting the apex at (3 + 2, 5); 0x50 sets columns 1 and 3 of
    // row 1, at (4, 6) and (6, 6).
    drawText("A", 3, 5, INK);  // 20 50 88 88 F8 88 88 00
    const Screen after = screen();
    EXPECT_EQ(after.at(5, 5), INK) << "the apex, bit 0x20 of the top row";
    EXPECT_EQ(after.at(3, 5), before.at(3, 5));
    EXPECT_EQ(after.at(4, 6), INK);
    EXPECT_EQ(after.at(6, 6), INK);
    for (int x = 3; x <= 7; ++x) {
        EXPECT_EQ(after.at(x, 9), INK) << "the bar, row 4, columns 0 to 4: " << x;
    }
    for (int x = 3; x <= 10; ++x) {
        EXPECT_EQ(after.at(x, 12), before.at(x, 12)) << "row 7 of the cell is blank";
    }
    for (int y = 5; y <= 12; ++y) {
        for (int x = 8; x <= 10; ++x) {
            EXPECT_EQ(after.at(x, y), before.at(x, y)) << "columns 5 to 7 are blank";
        }
    }
    // Built from the same bytes with 0x80 >> k and compared over the whole screen, so no pixel
    // outside the cell may change either.
    Screen expected = before;
    const uint8_t bytes[8] = {0x20, 0x50, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x00};
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            if (bytes[r] & (0x80 >> k)) {
                expected.set(3 + k, 5 + r, INK);
            }
        }
    }
    EXPECT_TRUE(sameScreen(after, expected));
}

TEST_F(TextWithTheBuiltInFont, GlyphsAreTakenByTheUnsignedByteValue) {
    const struct {
        const char* text;
        uint8_t bytes[8];
    } cases[] = {
        {"g", {0x00, 0x00, 0x68, 0x98, 0x98, 0x68, 0x08, 0x70}},  // a descender in row 7
        {"\x01", {0x3C, 0x42, 0xA5, 0x81, 0xA5, 0x99, 0x42, 0x3C}},
        {"\x7F", {0x00, 0x00, 0x20, 0x50, 0xF8, 0x00, 0x00, 0x00}},
        {"\xDB", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // a byte above 0x7F
        {"\xFF", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Cast through unsigned char so the trace reads 219, not -37.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.text[0])));
        // Repainted, then snapshotted, so the expected screen is this glyph alone over the game,
        // whatever the last case drew at (100, 200).
        console.display().paintGamePicture();
        Screen expected = screen();
        for (int r = 0; r < 8; ++r) {
            for (int k = 0; k < 8; ++k) {
                if (c.bytes[r] & (0x80 >> k)) {
                    expected.set(100 + k, 200 + r, INK);
                }
            }
        }
        drawText(c.text, 100, 200, INK);
        EXPECT_TRUE(sameScreen(screen(), expected));
    }
}

TEST_F(TextWithTheBuiltInFont, ALongNameStartsThreeColumnsIntoTheBox) {
    // Cleared so that entry 0 is the only present entry.
    std::memset(profileTable, 0, sizeof profileTable);
    Profile& entry = profileTable[0];
    entry.present = 1;
    entry.guiX = 200;
    entry.guiY = 100;
    entry.borderColor = 0xFF000000;
    entry.boxColor = 0xFFFFFFFF;
    entry.textColor = INK;
    std::strcpy(entry.name, "AAAAAAAAAAAAAAA");
    drawSelector(0);
    const Screen after = screen();
    // With gx = 200, fifteen 8-pixel cells from 203 put the last A at 315, whose bar (columns 0 to
    // 4, row 4 = y 148) ends at 319; 202 and 320 show the white box.
    EXPECT_EQ(after.at(202, 148), 0xFFFFFFFFu);
    EXPECT_EQ(after.at(203, 148), INK) << "the first bar starts at gx + 3";
    EXPECT_EQ(after.at(319, 148), INK) << "the last bar ends at gx + 119, inside the last cell";
    EXPECT_EQ(after.at(320, 148), 0xFFFFFFFFu);
    EXPECT_EQ(after.at(205, 144), INK) << "the first apex, at the box's row gy + 44";
}

}  // namespace
