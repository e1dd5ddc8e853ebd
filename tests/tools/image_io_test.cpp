// Reading, writing and scaling pictures for the tools.
#include <gtest/gtest.h>

#include <fstream>

#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "run/demo_stick.h"

namespace {

using quern::Image;
using quern::ImageError;
using quern::rgba;

// Each test gets its own temporary folder, and path() names a file inside it, so tests never share
// files.
class ImageIoTest : public ::testing::Test {
  protected:
    quern::TemporaryFolder folder{"quern-image-test-"};
    std::filesystem::path path(const char* name) const { return folder.path() / name; }
};

// Four quadrants of distinct colours.
Image quadrants(int width, int height) {
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Halves split at width / 2 rounded down: for a width of 7 the left quadrants take
            // columns 0 to 2 and the right ones columns 3 to 6; a height of 5 puts rows 2 to 4 in
            // the bottom half.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            image.at(x, y) = bottom ? (right ? rgba(0, 0, 255) : rgba(255, 255, 0))
                                    : (right ? rgba(0, 255, 0) : rgba(255, 0, 0));
        }
    }
    return image;
}

TEST_F(ImageIoTest, PngKeepsEveryPixelAndItsAlpha) {
    Image image = quadrants(7, 5);
    // Pixel (3, 2) is the corner where all four quadrants meet, and its alpha of 40 checks that
    // PNG keeps partial transparency as well as colour.
    image.at(3, 2) = rgba(10, 20, 30, 40);
    quern::writePng(path("a.png"), image);
    const Image back = quern::readImage(path("a.png"));
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST_F(ImageIoTest, Bmp24IsTheModulesKindOfPicture) {
    Image image(40, 40, rgba(9, 9, 9));
    image.at(0, 0) = rgba(0x01, 0x02, 0x03);    // top-left: the first pixel of the last file row
    image.at(39, 39) = rgba(0x11, 0x12, 0x13);  // bottom-right: the last pixel of the first row
    const std::vector<uint8_t> bmp = quern::encodeBmp24(image);
    // A row of 40 pixels is 120 bytes, already a multiple of four, so no padding is added.
    ASSERT_EQ(bmp.size(), 4854u) << "54 header bytes and 40 rows of 120 bytes";
    // Reads a little-endian 32-bit field starting at the given byte.
    auto word = [&](size_t at) {
        return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24;
    };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(word(10), 54);
    EXPECT_EQ(word(14), 40) << "information header size";
    EXPECT_EQ(word(18), 40);
    EXPECT_EQ(word(22), 40) << "positive height: rows bottom first";
    // Two 16-bit fields share this word: planes at byte 26 and bits per pixel at byte 28.
    EXPECT_EQ(word(26), 1 | 24 << 16) << "one plane, 24 bits";
    EXPECT_EQ(word(30), 0) << "uncompressed";
    // Rows are stored bottom first, so the image's top row is the last in the file, at 54 + 39 *
    // 120 = 4734.
    const size_t lastRow = 54 + 39 * 120;
    EXPECT_EQ(bmp[lastRow], 0x03) << "blue first";
    EXPECT_EQ(bmp[lastRow + 1], 0x02);
    EXPECT_EQ(bmp[lastRow + 2], 0x01);
    // The first file row is the image's bottom row; its pixel 39 starts at byte 54 + 117 = 171,
    // blue first.
    EXPECT_EQ(bmp[54 + 39 * 3], 0x13);
    quern::writeBmp24(path("p.bmp"), image);
    EXPECT_EQ(quern::readImage(path("p.bmp")).pixels, image.pixels) << "another reader agrees";
}

TEST_F(ImageIoTest, RowsOfAWidthNotAMultipleOfFourArePadded) {
    // Rows round up to four bytes: 5 pixels take 15 bytes padded to 16, and 6 pixels take 18
    // padded to 20.
    EXPECT_EQ(quern::encodeBmp24(Image(5, 2)).size(), 54u + 2 * 16);
    EXPECT_EQ(quern::encodeBmp24(Image(6, 2)).size(), 54u + 2 * 20);
}

TEST_F(ImageIoTest, CoveringCropsTheOverflowEquallyOnBothSides) {
    // A wide picture keeps its height and loses a quarter on the left and on the right.
    Image wide(960, 272);
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 960; ++x) {
            wide.at(x, y) = x < 240 || x >= 720 ? rgba(255, 0, 0) : rgba(0, 0, 255);
        }
    }
    // The scale is the larger of 480 / 960 and 272 / 272, so 1: columns 240 to 719 remain, all
    // blue.
    const Image covered = quern::scaleToCover(wide, 480, 272);
    ASSERT_EQ(covered.width, 480);
    ASSERT_EQ(covered.height, 272);
    EXPECT_EQ(covered.at(0, 0), rgba(0, 0, 255));
    EXPECT_EQ(covered.at(479, 271), rgba(0, 0, 255));

    // A small square grows to 480 x 480 and loses rows above and below.
    const Image square = quern::scaleToCover(quadrants(10, 10), 480, 272);
    ASSERT_EQ(square.width, 480);
    ASSERT_EQ(square.height, 272);
    // At 48 times, 104 rows are cut from the top: output row 20 reads source row 124 / 48 = 2 (top
    // half) and row 250 reads 354 / 48 = 7 (bottom half).
    EXPECT_EQ(square.at(20, 20), rgba(255, 0, 0));
    EXPECT_EQ(square.at(460, 20), rgba(0, 255, 0));
    EXPECT_EQ(square.at(20, 250), rgba(255, 255, 0));
    EXPECT_EQ(square.at(460, 250), rgba(0, 0, 255));
}

TEST_F(ImageIoTest, TransparencyIsFlattenedOntoTheBackdrop) {
    Image image(2, 1);
    image.at(0, 0) = rgba(200, 100, 50, 0);
    image.at(1, 0) = rgba(200, 100, 50, 255);
    // Only the two ends of alpha are checked: 0 gives the backdrop and 255 keeps the pixel.
    const Image flat = quern::flattenOnto(image, rgba(10, 20, 30));
    EXPECT_EQ(flat.at(0, 0), rgba(10, 20, 30));
    EXPECT_EQ(flat.at(1, 0), rgba(200, 100, 50));
}

TEST_F(ImageIoTest, AFileThatCannotBeReadIsNamedWithTheReason) {
    std::ofstream(path("notes.txt")) << "not a picture";
    std::ofstream(path("empty.png")).close();
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {path("missing.png"), ": no such file"},
        {folder.path(), ": is a folder"},
        {path("notes.txt"), ": not a picture that can be read"},
        {path("empty.png"), ": the file is empty"},
    };
    for (const auto& [file, reason] : cases) {
        try {
            quern::readImage(file);
            ADD_FAILURE() << file << " was read";
        } catch (const ImageError& error) {
            // rfind at position 0 checks that the message begins with the path and its reason;
            // more text may follow.
            EXPECT_EQ(std::string(error.what()).rfind(file.string() + reason, 0), 0u)
                << error.what();
        }
    }
    // Writing into a folder that does not exist also raises ImageError.
    EXPECT_THROW(quern::writePng(path("no-folder/a.png"), Image(1, 1)), ImageError);
}

}  // namespace
