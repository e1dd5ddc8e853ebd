// One frame of the overlay, checked pixel by pixel in the frame a person sees: the neighbours'
// upper rows, the selected picture, the name box and the name, at entry 0's position.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "display/selector_view.h"
#include "pictures/picture_slots.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"
#include "screen.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::sameScreen;
using testing_support::Screen;
using testing_support::TempStick;

// Slot s: every pixel differs from every pixel of the other slots and of the game's picture
// (whose alpha is 0xFF).
Picture slotPicture(int slot) {
    // Slot s gets (s + 1) in its top four bits and the pixel index in the low bits, far below
    // 0x10000000, so slot 2's pixel 7 is 0x30000007; the alpha byte is 0x10 to 0x50 for the slots
    // used here, never the game's 0xFF.
    Picture picture{};
    for (uint32_t i = 0; i < PICTURE_SIZE * PICTURE_SIZE; ++i) {
        picture.pixels[i] = 0x10000000u * static_cast<uint32_t>(slot + 1) | i;
    }
    return picture;
}

// Counts the set bits of every glyph row of the text, which equals the number of text-coloured
// pixels the name leaves, because each character gets its own 8-pixel-wide cell and cells never
// overlap.
int setBits(const std::string& text) {
    int bits = 0;
    for (const char c : text) {
        // The cast keeps bytes of 0x80 and above at rows 128 to 255 of the font rather than at a
        // negative index.
        for (const uint8_t row : font8x8[static_cast<unsigned char>(c)]) {
            bits += __builtin_popcount(row);
        }
    }
    return bits;
}

class SelectorViewTest : public ::testing::Test {
  protected:
    // The module state is reset before the slots are filled, so the numbered pictures are what the
    // overlay copies. Each frame the display hands over is kept, so frames.back() is always the
    // latest one shown.
    void SetUp() override {
        resetModuleState();
        for (int slot = 0; slot < PICTURE_SLOT_COUNT; ++slot) {
            pictureSlots[slot] = slotPicture(slot);
        }
        console.display().setFrameSink(
            [this](const sim::Frame& frame) { frames.push_back(frame); });
        console.trace().setRecording(true);
    }

    // Only entry 0's position places the overlay, whichever entry is selected.
    void place(int32_t gx, int32_t gy) {
        profileTable[0].guiX = gx;
        profileTable[0].guiY = gy;
    }
    // A listed entry with colours of its own, so that a frame shows whose colours it used.
    Profile& list(int index, const std::string& name = "?") {
        // Bits 16 to 23 of each colour hold the entry's index and the low byte tells border, box
        // and text apart; entry 5 gets border 0xFF050011, box 0xFF050022 and text 0xFF050033.
        // snprintf cuts a name that does not fit the field.
        Profile& profile = profileTable[index];
        profile.present = 1;
        profile.borderColor = 0xFF000000u | static_cast<uint32_t>(index) << 16 | 0x11;
        profile.boxColor = 0xFF000000u | static_cast<uint32_t>(index) << 16 | 0x22;
        profile.textColor = 0xFF000000u | static_cast<uint32_t>(index) << 16 | 0x33;
        std::snprintf(profile.name, sizeof profile.name, "%s", name.c_str());
        return profile;
    }
    // The game's own picture without the overlay, against which every expected frame is built.
    Screen game() { return Screen(console.display().gamePicture(), sim::Frame::WIDTH); }
    Screen shown() const { return Screen(frames.back().pixels, sim::Frame::WIDTH); }

    // What the overlay should add to the game's picture, element by element.
    Screen expectedView(int32_t selection) {
        // Worked for origin (100, 50) and the three-letter name "Abc": the box spans columns 100
        // to 225, its centre is column 163, and the name starts at 163 - 4 * 3 = 151, half of its
        // 24-pixel width to the left.
        const int gx = profileTable[0].guiX;
        const int gy = profileTable[0].guiY;
        // The bounds test comes first, so selection - 1 = -1 and selection + 1 = MAX_PROFILES
        // count as unlisted instead of reading outside the table.
        const auto listed = [](int i) {
            return i >= 0 && i < MAX_PROFILES && profileTable[i].present;
        };
        Screen expected = game();
        if (listed(selection - 1)) {
            // The previous neighbour always comes from slot 0, the selection from slot 1 and the
            // next from slot 2, whatever the entries' indices are.
            expected.picture(gx + 2, gy + 15, pictureSlots[0], 25);
        }
        if (listed(selection)) {
            const Profile& selected = profileTable[selection];
            const int n = static_cast<int>(std::strlen(selected.name));
            expected.picture(gx + 43, gy, pictureSlots[1], 40);
            expected.fill(gx, gy + 40, 126, 16, selected.borderColor);
            expected.fill(gx + 1, gy + 41, 124, 14, selected.boxColor);
            expected.text(gx + 63 - 4 * n, gy + 44, selected.name, selected.textColor);
        }
        if (listed(selection + 1)) {
            expected.picture(gx + 84, gy + 15, pictureSlots[2], 25);
        }
        return expected;
    }

    TempStick stick;
    sim::Console console{stick.root()};
    std::vector<sim::Frame> frames;
};

TEST_F(SelectorViewTest, TheOverlayAtItsOriginWithBothNeighbours) {
    place(100, 50);
    list(0);
    list(4, "Four");
    Profile& selected = list(5, "Abc");
    selected.guiX = 300;  // the selected entry's own position plays no part
    selected.guiY = 200;
    list(6, "Six");

    drawSelector(5);

    // Exactly one frame reached the sink, and the wait for the vertical blank is the last call
    // traced, after every framebuffer fetch.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(console.trace().count(Call::DisplayWaitVblankStart), 1u);
    EXPECT_EQ(console.trace().records().back().call, Call::DisplayWaitVblankStart);

    Screen expected = game();
    expected.picture(102, 65, pictureSlots[0], 25);         // columns 102-141, rows 65-89
    expected.picture(143, 50, pictureSlots[1], 40);         // columns 143-182, rows 50-89
    expected.fill(100, 90, 126, 16, selected.borderColor);  // columns 100-225, rows 90-105
    expected.fill(101, 91, 124, 14, selected.boxColor);
    expected.text(151, 94, "Abc", selected.textColor);
    expected.picture(184, 65, pictureSlots[2], 25);  // columns 184-223, rows 65-89
    EXPECT_TRUE(sameScreen(shown(), expected));

    const Screen frame = shown();
    // 280 border pixels: the top and bottom rows give 2 * 126 and the side columns give 2 * 14.
    EXPECT_EQ(frame.count(100, 90, 126, 16, selected.borderColor), 280);
    // The name is drawn over the fill, so together the box and text colours cover the whole 124 *
    // 14 interior.
    EXPECT_EQ(frame.count(101, 91, 124, 14, selected.boxColor) +
                  frame.count(101, 91, 124, 14, selected.textColor),
              124 * 14);
    // The three 8-pixel cells from column 151 span 24 columns and 8 rows.
    EXPECT_EQ(frame.count(151, 94, 24, 8, selected.textColor), setBits("Abc"));
    // The game shows where no element is: beside the selected picture above the neighbours,
    // in the gaps and margins.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{100, 50},
                                                               {141, 64},
                                                               {184, 64},
                                                               {225, 50},
                                                               {100, 89},
                                                               {101, 89},
                                                               {142, 70},
                                                               {183, 70},
                                                               {224, 89},
                                                               {225, 89}}) {
        EXPECT_EQ(frame.at(x, y), game().at(x, y)) << x << "," << y;
    }
    // 25 + 40 + 16 + 3 + 25 = 109 fetches.
    EXPECT_EQ(console.trace().count(Call::DisplayGetFrameBuf), 25u + 40 + 16 + 3 + 25)
        << "one fetch per picture row, box row and character";
}

TEST_F(SelectorViewTest, AtTheDefaultPositionTheBoxEndsAt478And270) {
    // With origin (353, 215) the box covers columns 353 to 478 and rows 255 to 270, leaving column
    // 479 and row 271 to the game.
    place(353, 215);
    list(0, "Default");
    list(1, "Next");
    drawSelector(0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(sameScreen(shown(), expectedView(0)));
    EXPECT_EQ(shown().at(478, 270), profileTable[0].borderColor);
    EXPECT_EQ(shown().at(479, 271), game().at(479, 271));
    EXPECT_EQ(shown().at(479, 270), game().at(479, 270));
    EXPECT_EQ(shown().at(478, 271), game().at(478, 271));
}

TEST_F(SelectorViewTest, OnlyListedEntriesAroundTheSelectionAreDrawn) {
    const struct {
        const char* what;
        int32_t selection;
        std::set<int> listed;
        uint64_t fetches;  // picture and box rows, and the characters of a name "Pn" or "Pnn"
    } cases[] = {
        {"selection 0 has no previous", 0, {0, 1}, 40 + 16 + 2 + 25},
        {"selection 0 alone", 0, {0}, 40 + 16 + 2},
        {"selection 19 has no next", 19, {18, 19}, 25 + 40 + 16 + 3},
        {"selection 19 with a full table",
         19,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         25 + 40 + 16 + 3},
        {"absent neighbours", 5, {0, 5}, 40 + 16 + 2},
        {"the selected entry absent: only the neighbours", 5, {0, 4, 6}, 25 + 25},
        {"nothing listed around the selection", 5, {0, 3, 7}, 0},
        {"nothing listed at all", 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroing the table clears every present flag and entry 0's position, so place has to run
        // again for each case.
        std::memset(profileTable, 0, sizeof profileTable);
        place(20, 30);
        for (const int i : c.listed) {
            list(i, std::string("P").append(std::to_string(i)));
        }
        frames.clear();
        console.trace().clear();
        drawSelector(c.selection);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(sameScreen(shown(), expectedView(c.selection)));
        EXPECT_EQ(console.trace().count(Call::DisplayGetFrameBuf), c.fetches);
        EXPECT_EQ(console.trace().count(Call::DisplayWaitVblankStart), 1u)
            << "one wait, drawn or not";
    }
}

TEST_F(SelectorViewTest, TheNameIsCentredInTheBox) {
    const struct {
        std::string name;
        int firstCell;  // relative to the origin
    } cases[] = {{"A", 59}, {"AB", 55}, {"ABC", 51}, {"Fifteen letters", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(profileTable, 0, sizeof profileTable);
        place(200, 100);
        list(0, c.name);
        frames.clear();
        drawSelector(0);
        ASSERT_EQ(frames.size(), 1u);
        Screen expected = game();
        expected.picture(243, 100, pictureSlots[1], 40);
        expected.fill(200, 140, 126, 16, profileTable[0].borderColor);
        expected.fill(201, 141, 124, 14, profileTable[0].boxColor);
        expected.text(200 + c.firstCell, 144, c.name, profileTable[0].textColor);
        EXPECT_TRUE(sameScreen(shown(), expected));
    }
}

// The game is left repainting here, so each frame shows the overlay drawn again on top of a
// freshly painted game.
TEST_F(SelectorViewTest, EveryCallWaitsForOneVerticalBlank) {
    place(100, 100);
    list(0);
    for (int i = 0; i < 3; ++i) {
        drawSelector(0);
    }
    EXPECT_EQ(console.trace().count(Call::DisplayWaitVblankStart), 3u);
    EXPECT_EQ(console.display().verticalBlanks(), 3u);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) {
        EXPECT_TRUE(sameScreen(Screen(frame.pixels, sim::Frame::WIDTH), expectedView(0)))
            << "the overlay is drawn anew after each repaint of the game";
    }
}

}  // namespace
