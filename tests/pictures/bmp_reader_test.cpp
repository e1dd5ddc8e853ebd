// The picture reader: which BMP files it takes, how their rows land in the picture, what every
// refusal leaves behind, and the exact system calls one picture costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "console.h"
#include "pictures/bmp_reader.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::BmpFields;
using testing_support::bmpFile;
using testing_support::patch32;
using testing_support::patternPixel;
using testing_support::TempStick;

// A refused picture is filled with this opaque white.
constexpr uint32_t WHITE = 0xFFFFFFFF;
// The reader opens the full device path, while the stick writes the same file relative to its
// root.
constexpr const char* PICTURE_PATH = "ms0:/PSP/SAVEDATA/XELQ20110315/profile.bmp";
constexpr const char* PICTURE_FILE = "PSP/SAVEDATA/XELQ20110315/profile.bmp";
// 40 pixels at 3 bytes each is 120, already a multiple of four, so a 40-wide row has no fill
// bytes.
constexpr size_t ROW_40 = 120;

// pattern gives the picture the reader should build from bmpFile's default pixels, top row first,
// row by row.
std::vector<uint32_t> pattern(int width, int height) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(patternPixel(x, y));
        }
    }
    return pixels;
}

bool allWhite(const std::vector<uint32_t>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == WHITE; });
}

// The last number of a recorded argument list, e.g. the size of a read.
int64_t lastArgument(const std::string& arguments) {
    // Recorded arguments look like "[a,b,n]"; stoll reads the digits after the last comma and
    // stops at the closing bracket.
    const size_t comma = arguments.rfind(',');
    return std::stoll(arguments.substr(comma + 1));
}

class BmpReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { console.trace().setRecording(true); }

    // Reads the picture file into a fresh array; the scratch buffer keeps what earlier reads
    // left in it.
    int read(uint32_t width = 40, uint32_t height = 40) {
        // 0x12345678 marks pixels the reader never wrote. At least one element is kept, so data()
        // stays usable for a height of 0.
        pixels.assign(std::max<size_t>(1, static_cast<size_t>(width) * height), 0x12345678);
        // One padded row is 3 bytes per pixel plus width & 3 fill bytes. For width 5 that is 15 +
        // 1 = 16. The minimum of 4 leaves room for a four-byte header field.
        scratch.resize(std::max<size_t>(4, 3 * width + (width & 3)));
        return readBmp24(PICTURE_PATH, pixels.data(), width, height, scratch.data());
    }
    void write(const std::string& file) const { stick.file(PICTURE_FILE, file); }
    std::vector<int64_t> readSizes() {
        std::vector<int64_t> sizes;
        for (const auto& record : console.trace().recordsOf(Call::IoRead)) {
            sizes.push_back(lastArgument(record.arguments()));
        }
        return sizes;
    }
    // Besides collecting offsets, this checks that every seek uses whence 0. The offset is the
    // number before the whence.
    std::vector<int64_t> seekOffsets() {
        std::vector<int64_t> offsets;
        for (const auto& record : console.trace().recordsOf(Call::IoLseek)) {
            EXPECT_EQ(lastArgument(record.arguments()), 0) << "every seek counts from the start";
            const std::string withoutWhence =
                record.arguments().substr(0, record.arguments().rfind(','));
            offsets.push_back(lastArgument(withoutWhence));
        }
        return offsets;
    }

    // stick is declared before console, so it is constructed first and its root exists when
    // console is built from it.
    TempStick stick;
    sim::Console console{stick.root()};
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> scratch;
};

TEST_F(BmpReaderTest, ReadsRowsBottomFirstAndBlueGreenRedBytes) {
    std::string file = bmpFile({});
    // 54 header bytes plus 40 rows of 120 bytes gives 4854.
    ASSERT_EQ(file.size(), 4854u);
    // The first pixel of the last row in the file is the top-left pixel of the picture, and the
    // first pixel of the first row is the bottom-left one.
    const size_t lastRow = 54 + 39 * ROW_40;
    // The bytes are stored blue, green, red. The reader puts blue in bits 16 to 23 and red in the
    // low byte under an opaque alpha, so 03 02 01 becomes 0xFF030201.
    file.replace(lastRow, 3, "\x03\x02\x01");
    file.replace(54, 3, "\x0A\x0B\x0C");
    write(file);

    ASSERT_EQ(read(), 1);
    EXPECT_EQ(pixels[0], 0xFF030201u);
    EXPECT_EQ(pixels[39 * 40], 0xFF0A0B0Cu);
    std::vector<uint32_t> expected = pattern(40, 40);
    expected[0] = 0xFF030201u;
    expected[39 * 40] = 0xFF0A0B0Cu;
    EXPECT_EQ(pixels, expected);
}

// In order, the calls are: one open, two single-byte reads for the signature, a seek to 14, five
// four-byte reads for header fields, a seek to 14 plus the header size (54 here), forty 120-byte
// row reads, and one close. That makes 51 calls. The first seek is record 3, after the open and
// two reads, and the second is record 9, after the five field reads.
TEST_F(BmpReaderTest, OnePictureCostsExactlyTheseSystemCalls) {
    write(bmpFile({}));
    ASSERT_EQ(read(), 1);

    const auto& trace = console.trace();
    EXPECT_EQ(trace.count(Call::IoOpen), 1u);
    EXPECT_EQ(trace.count(Call::IoRead), 47u);
    EXPECT_EQ(trace.count(Call::IoLseek), 2u);
    EXPECT_EQ(trace.count(Call::IoClose), 1u);
    EXPECT_EQ(trace.totalCount(), 51u) << "nothing else reaches the system";
    EXPECT_EQ(trace.recordsOf(Call::IoOpen)[0].arguments(),
              "[\"ms0:/PSP/SAVEDATA/XELQ20110315/profile.bmp\",1,511]")
        << "read only, permissions 0777";

    std::vector<int64_t> expectedSizes = {1, 1, 4, 4, 4, 4, 4};
    expectedSizes.insert(expectedSizes.end(), 40, 120);
    EXPECT_EQ(readSizes(), expectedSizes);
    // 14 is where the header size field starts; 54 is 14 plus that size, 40.
    EXPECT_EQ(seekOffsets(), (std::vector<int64_t>{14, 54}));

    // Signature, seek, five fields, seek, forty rows, close: in that order.
    const auto& records = trace.records();
    ASSERT_EQ(records.size(), 51u);
    EXPECT_EQ(records[3].call, Call::IoLseek);
    EXPECT_EQ(records[9].call, Call::IoLseek);
    EXPECT_EQ(records.back().call, Call::IoClose);
    EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
}

struct AcceptedCase {
    const char* what;
    BmpFields fields;
    int64_t rowsAt;
};

// The rows are sought at 14 plus the header size field: 108 gives 122 and 124 gives 138. The plane
// count and the pixel-data offset field never change the result.
TEST_F(BmpReaderTest, AcceptsWhatTheFieldsItIgnoresSay) {
    const AcceptedCase cases[] = {
        {"colour planes 0", {.planes = 0}, 54},
        {"colour planes 7", {.planes = 7}, 54},
        {"108-byte header", {.headerSize = 108}, 122},
        {"124-byte header", {.headerSize = 124}, 138},
        {"pixel-data offset 0", {.dataOffset = 0}, 54},
        {"pixel-data offset past the end", {.dataOffset = 99999}, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.trace().clear();
        write(bmpFile(c.fields));
        EXPECT_EQ(read(), 1);
        EXPECT_EQ(pixels, pattern(40, 40));
        EXPECT_EQ(seekOffsets(), (std::vector<int64_t>{14, c.rowsAt}));
    }
}

TEST_F(BmpReaderTest, RowsAreTakenRightAfterTheHeaderWhateverTheOffsetFieldSays) {
    // One row's worth of filler before the rows, with the offset field pointing past it.
    write(bmpFile({.dataOffset = 54 + 120, .gapBeforeRows = 120, .gapByte = 0xAB}));
    ASSERT_EQ(read(), 1);
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(pixels[39 * 40 + x], 0xFFABABABu) << "the filler became the bottom row";
    }
    for (int y = 0; y < 39; ++y) {
        // Each real row lands one place higher than in the full picture, because the filler took
        // the bottom row.
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(pixels[static_cast<size_t>(y) * 40 + x], patternPixel(x, y + 1))
                << x << "," << y;
        }
    }
}

// Row bytes are 3 × width rounded up to a multiple of four. Width 5 gives 15, rounded to 16; width
// 8 gives 24 with no fill. The fill bytes are 0xEE here, so any that reached the picture would
// show.
TEST_F(BmpReaderTest, FillBytesAreReadWithEachRowButNeverReachThePicture) {
    const struct {
        int width;
        int64_t rowBytes;
    } cases[] = {{5, 16}, {6, 20}, {7, 24}, {8, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        console.trace().clear();
        write(bmpFile({.width = c.width, .height = 3, .fillByte = 0xEE}));
        // The scratch buffer is exactly one padded row, so a longer read would overrun it.
        EXPECT_EQ(read(static_cast<uint32_t>(c.width), 3), 1);
        EXPECT_EQ(pixels, pattern(c.width, 3));
        EXPECT_EQ(readSizes(),
                  (std::vector<int64_t>{1, 1, 4, 4, 4, 4, 4, c.rowBytes, c.rowBytes, c.rowBytes}));
    }
}

// Height 0 matches the zero rows asked for, so the header alone makes a success. No row is read
// and nothing is written.
TEST_F(BmpReaderTest, ZeroRowsAskedAndStatedIsAPicture) {
    write(bmpFile({.height = 0}));
    EXPECT_EQ(read(40, 0), 1);
    EXPECT_EQ(pixels[0], 0x12345678u) << "an empty picture has no pixel to whiten";
    EXPECT_EQ(readSizes(), (std::vector<int64_t>{1, 1, 4, 4, 4, 4, 4})) << "no pixel data is read";
}

// The cases refuse rows stored top first, a size other than the one asked for, a depth other than
// 24 bits, any compression, and any signature but "BM". Each refusal whitens every pixel, closes
// the file once, and never reads more than one four-byte field at a time.
TEST_F(BmpReaderTest, RefusesEveryOtherKindOfFileAndLeavesThePictureWhite) {
    const struct {
        const char* what;
        BmpFields fields;
    } cases[] = {
        {"rows stored top first", {.height = -40}},
        {"41 wide", {.width = 41}},
        {"39 high", {.height = 39}},
        {"32 bits per pixel", {.bitsPerPixel = 32}},
        {"compression 3", {.compression = 3}},
        {"compression 1", {.compression = 1}},
        {"'BA' signature", {.signature = {'B', 'A'}}},
        {"'XM' signature", {.signature = {'X', 'M'}}},
        {"'MB' signature", {.signature = {'M', 'B'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.trace().clear();
        write(bmpFile(c.fields));
        EXPECT_EQ(read(), 0);
        EXPECT_TRUE(allWhite(pixels));
        EXPECT_EQ(console.trace().count(Call::IoClose), 1u);
        EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
        for (const int64_t size : readSizes()) {
            EXPECT_LE(size, 4) << "no pixel row is read from a refused file";
        }
    }
}

// The first byte is checked before the second is read, so an 'X' stops after one read. 'BA' is
// refused only after the second byte.
TEST_F(BmpReaderTest, AWrongFirstSignatureByteEndsTheReadingAtOnce) {
    write(bmpFile({.signature = {'X', 'M'}}));
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(readSizes(), std::vector<int64_t>{1});
    EXPECT_EQ(console.trace().count(Call::IoLseek), 0u);
}

// Only the failed open reaches the system: there is no close, since there is no descriptor, yet
// the pixels are still whitened.
TEST_F(BmpReaderTest, AMissingFileIsRefusedWithOneOpen) {
    EXPECT_EQ(read(), 0);
    EXPECT_TRUE(allWhite(pixels));
    EXPECT_EQ(console.trace().totalCount(), 1u);
    EXPECT_EQ(console.trace().count(Call::IoOpen), 1u);
}

// With either buffer null, the reader returns 0 before any system call and leaves the pixels as
// they were.
TEST_F(BmpReaderTest, NullBuffersAreRefusedWithoutTouchingAnything) {
    write(bmpFile({}));
    std::vector<uint32_t> untouched(1600, 0x12345678);
    uint8_t buffer[120];
    EXPECT_EQ(readBmp24(PICTURE_PATH, nullptr, 40, 40, buffer), 0);
    EXPECT_EQ(readBmp24(PICTURE_PATH, untouched.data(), 40, 40, nullptr), 0);
    EXPECT_EQ(untouched, std::vector<uint32_t>(1600, 0x12345678));
    EXPECT_EQ(console.trace().totalCount(), 0u);
}

// A file cut short is refused, and no byte left in the scratch buffer by an earlier read makes
// it into the picture.
TEST_F(BmpReaderTest, AFileThatEndsInsideTheHeaderOrTheRowsIsRefused) {
    const std::string whole = bmpFile({});
    const struct {
        const char* what;
        size_t length;
    } cases[] = {
        {"empty", 0},
        {"signature only", 2},
        {"inside the header size", 16},
        {"inside the width", 20},
        {"inside the compression field", 32},
        {"after the compression field", 34},
        {"inside the rest of the header", 40},
        {"right after the header", 54},
        {"inside the first row", 54 + 60},
        {"after twenty rows", 54 + 20 * ROW_40},
        {"one byte short", 4853},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good picture first, so that the scratch buffer holds a valid header field and row.
        write(whole);
        ASSERT_EQ(read(), 1);
        write(whole.substr(0, c.length));
        // The reader is called directly instead of through read(). That keeps the pixels holding
        // the good picture, so allWhite shows the reader overwrote them.
        EXPECT_EQ(readBmp24(PICTURE_PATH, pixels.data(), 40, 40, scratch.data()), 0);
        EXPECT_TRUE(allWhite(pixels));
        EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
    }
}

TEST_F(BmpReaderTest, AHeaderSizeThatPointsPastTheEndIsRefused) {
    std::string file = bmpFile({});
    // A header size of 5000 puts the row seek at 5014, past the 4854-byte file.
    patch32(file, 14, 5000);
    write(file);
    EXPECT_EQ(read(), 0);
    EXPECT_TRUE(allWhite(pixels));
}

TEST_F(BmpReaderTest, AReadErrorPartWayIsRefused) {
    write(bmpFile({}));
    // Reads fail once 54 + 10 × 120 = 1254 bytes are delivered, partway through the rows. The
    // result is still white, and the file is still closed.
    console.faults().failReadAfter("profile.bmp", 54 + 10 * ROW_40);
    EXPECT_EQ(read(), 0);
    EXPECT_TRUE(allWhite(pixels));
    EXPECT_EQ(console.trace().count(Call::IoClose), 1u);
}

}  // namespace
