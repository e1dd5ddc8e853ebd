// The three picture slots around the selection: which entries fill which slot, the box-colour
// square for a missing picture, and the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "console.h"
#include "pictures/picture_slots.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::BmpFields;
using testing_support::bmpFile;
using testing_support::TempStick;

// Slots the loader never writes keep this value, which no real pixel here uses.
constexpr uint32_t UNTOUCHED = 0x12345678;

// Entry i's own picture, different in every pixel from any other entry's.
uint32_t entryPixel(int entry, int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(entry) << 16 | static_cast<uint32_t>(y) << 8 |
           static_cast<uint32_t>(x);
}

Picture entryPicture(int entry) {
    Picture picture{};
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            picture.pixels[y * 40 + x] = entryPixel(entry, x, y);
        }
    }
    return picture;
}

Picture square(uint32_t color) {
    Picture picture{};
    std::fill(std::begin(picture.pixels), std::end(picture.pixels), color);
    return picture;
}

// framed overwrites the top and bottom rows and the left and right columns with color. The corners
// are written more than once.
Picture framed(Picture picture, uint32_t color) {
    for (int i = 0; i < 40; ++i) {
        picture.pixels[i] = picture.pixels[39 * 40 + i] = color;
        picture.pixels[i * 40] = picture.pixels[i * 40 + 39] = color;
    }
    return picture;
}

bool same(const Picture& a, const Picture& b) {
    // Every byte of both pictures is compared, so one stray pixel anywhere fails the test.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The first differing pixel, for a readable failure.
std::string difference(const Picture& actual, const Picture& expected) {
    for (int i = 0; i < 1600; ++i) {
        if (actual.pixels[i] != expected.pixels[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first difference at (%d, %d): %08X instead of %08X",
                          i % 40, i / 40, actual.pixels[i], expected.pixels[i]);
            return text;
        }
    }
    return "same";
}

#define EXPECT_PICTURE(actual, expected) \
    EXPECT_TRUE(same(actual, expected)) << difference(actual, expected)

class PictureSlotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The module state is reset, and the slots are filled with UNTOUCHED. A test can then tell
        // the slots the loader wrote from those it left alone.
        resetModuleState();
        for (Picture& slot : pictureSlots) {
            slot = square(UNTOUCHED);
        }
        console.trace().setRecording(true);
    }

    // A listed entry with the settings defaults except the frame, and optionally its picture.
    Profile& list(int index, const std::string& folder, bool withPicture,
                  uint8_t pictureBorder = 0) {
        // profileTable is shared module state, so each entry is filled in place and returned for
        // further changes.
        Profile& profile = profileTable[index];
        profile.present = 1;
        profile.borderColor = 0xFF000000;
        profile.boxColor = 0xFFFFFFFF;
        profile.textColor = 0xFF000000;
        profile.pictureBorder = pictureBorder;
        std::snprintf(profile.name, sizeof profile.name, "?");
        std::snprintf(profile.folder, sizeof profile.folder, "%s", folder.c_str());
        if (withPicture) {
            stick.file("PSP/" + folder + "/XELQ20110315/profile.bmp",
                       bmpFile({}, [index](int x, int y) { return entryPixel(index, x, y); }));
        } else {
            // Without a picture, the save folder still exists, so only the picture file is
            // missing.
            stick.saveFolder(folder);
        }
        return profile;
    }
    std::vector<std::string> openedPaths() {
        std::vector<std::string> paths;
        for (const auto& record : console.trace().recordsOf(Call::IoOpen)) {
            // Open arguments begin with `["`, and the path runs to the next quote.
            paths.push_back(record.arguments().substr(2, record.arguments().find('"', 2) - 2));
        }
        return paths;
    }

    TempStick stick;
    sim::Console console{stick.root()};
};

// Slot 0 is for the entry before the selection, slot 1 for the selected one and slot 2 for the one
// after. With selection 0 there is no entry before it, so slot 0 keeps UNTOUCHED.
TEST_F(PictureSlotsTest, SelectionZeroFillsTheSelectedAndNextSlots) {
    list(0, "SAVEDATA", true);
    list(1, "SAVEDATA_0", true);
    loadPictureSlots(0);
    EXPECT_PICTURE(pictureSlots[0], square(UNTOUCHED));
    EXPECT_PICTURE(pictureSlots[1], entryPicture(0));
    EXPECT_PICTURE(pictureSlots[2], entryPicture(1));
    EXPECT_EQ(openedPaths(),
              (std::vector<std::string>{"ms0:/PSP/SAVEDATA/XELQ20110315/profile.bmp",
                                        "ms0:/PSP/SAVEDATA_0/XELQ20110315/profile.bmp"}));
}

// Entry 20 is not listed here, so slot 2 keeps UNTOUCHED and only two files are opened.
TEST_F(PictureSlotsTest, SelectionNineteenFillsThePreviousAndSelectedSlots) {
    list(18, "SAVEDATA18", true);
    list(19, "SAVEDATA19", true);
    loadPictureSlots(19);
    EXPECT_PICTURE(pictureSlots[0], entryPicture(18));
    EXPECT_PICTURE(pictureSlots[1], entryPicture(19));
    EXPECT_PICTURE(pictureSlots[2], square(UNTOUCHED));
    EXPECT_EQ(console.trace().count(Call::IoOpen), 2u);
}

TEST_F(PictureSlotsTest, AMissingPictureWithTheDefaultsIsAWhiteSquareWithABlackFrame) {
    list(0, "SAVEDATA", false, 1);
    loadPictureSlots(0);
    EXPECT_PICTURE(pictureSlots[1], framed(square(0xFFFFFFFF), 0xFF000000));
}

TEST_F(PictureSlotsTest, TheFrameAndTheBoxColourFollowTheEntrysSettings) {
    const uint32_t box = 0xFF336699;
    const uint32_t border = 0xFF0000EE;
    const struct {
        const char* what;
        bool withPicture;
        uint8_t pictureBorder;
        Picture expected;
    } cases[] = {
        {"picture, no frame: exactly the picture", true, 0, entryPicture(1)},
        {"picture, frame: the outermost pixels", true, 1, framed(entryPicture(1), border)},
        {"any non-zero value asks for the frame", true, 2, framed(entryPicture(1), border)},
        {"no picture, no frame: a plain square", false, 0, square(box)},
        {"no picture, frame", false, 1, framed(square(box), border)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is removed and recreated each round, so a picture from an earlier case cannot
        // be read again.
        stick.folder("PSP");
        std::filesystem::remove_all(stick.path("PSP/SAVEDATA_A"));
        Profile& entry = list(1, "SAVEDATA_A", c.withPicture, c.pictureBorder);
        entry.boxColor = box;
        entry.borderColor = border;
        loadPictureSlots(1);
        EXPECT_PICTURE(pictureSlots[1], c.expected);
    }
}

// A 41-wide picture is refused by the reader. The slot then gets the entry's box colour, not the
// reader's white.
TEST_F(PictureSlotsTest, APictureOfTheWrongKindGetsTheBoxColour) {
    Profile& entry = list(0, "SAVEDATA", false);
    entry.boxColor = 0xFF445566;
    stick.file("PSP/SAVEDATA/XELQ20110315/profile.bmp", bmpFile({.width = 41}));
    loadPictureSlots(0);
    EXPECT_PICTURE(pictureSlots[1], square(0xFF445566));
}

TEST_F(PictureSlotsTest, MovingFromOneToZeroKeepsEntryZerosPictureInSlotZero) {
    list(0, "SAVEDATA", true);
    list(1, "SAVEDATA_0", true);
    list(2, "SAVEDATA_1", true);
    loadPictureSlots(1);
    EXPECT_PICTURE(pictureSlots[0], entryPicture(0));
    EXPECT_PICTURE(pictureSlots[1], entryPicture(1));
    EXPECT_PICTURE(pictureSlots[2], entryPicture(2));
    // Nothing exists to write slot 0, so it still shows entry 0 from the load before.
    loadPictureSlots(0);
    EXPECT_PICTURE(pictureSlots[0], entryPicture(0)) << "entry -1 does not exist";
    EXPECT_PICTURE(pictureSlots[1], entryPicture(0));
    EXPECT_PICTURE(pictureSlots[2], entryPicture(1));
}

// Entry 4 is not present, so slot 0 is left as it was and its folder is never opened.
TEST_F(PictureSlotsTest, AnAbsentEntryLeavesItsSlotUntouched) {
    list(3, "SAVEDATA_3", true);
    list(5, "SAVEDATA_5", true);
    list(6, "SAVEDATA_6", true);
    loadPictureSlots(5);
    EXPECT_PICTURE(pictureSlots[0], square(UNTOUCHED));
    EXPECT_PICTURE(pictureSlots[1], entryPicture(5));
    EXPECT_PICTURE(pictureSlots[2], entryPicture(6));
    EXPECT_EQ(console.trace().count(Call::IoOpen), 2u)
        << "an absent entry's folder is not looked at";
}

TEST_F(PictureSlotsTest, SelectionsFarOutOfRangeTouchNothing) {
    // Every entry is present here, so a slot left untouched can only be due to the selection being
    // out of range.
    for (int i = 0; i < MAX_PROFILES; ++i) {
        list(i, std::string("SAVEDATA_").append(std::to_string(i)), false);
    }
    for (const int32_t selection : {-2, -100, INT32_MIN, 21, 1000, INT32_MAX}) {
        SCOPED_TRACE(selection);
        loadPictureSlots(selection);
        for (const Picture& slot : pictureSlots) {
            EXPECT_PICTURE(slot, square(UNTOUCHED));
        }
    }
    EXPECT_EQ(console.trace().count(Call::IoOpen), 0u);
}

TEST_F(PictureSlotsTest, TheLongestFolderNameMakesAWholePath) {
    // The folder name is 9 + 21 characters. "ms0:/PSP/" is 9 and "/XELQ20110315/profile.bmp" is
    // 25, which makes 64 in all.
    const std::string folder = std::string("SaveData_").append(21, 'x');  // 30 characters
    list(1, folder, true);
    loadPictureSlots(1);
    EXPECT_PICTURE(pictureSlots[1], entryPicture(1));
    const std::string path = "ms0:/PSP/" + folder + "/XELQ20110315/profile.bmp";
    EXPECT_EQ(path.size(), 64u);
    EXPECT_EQ(openedPaths(), std::vector<std::string>{path});
}

}  // namespace
