// The console build's own C library functions give what the PC's C library gives, for the
// cases the module relies on.
#include "freestanding.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Maps a comparison result to -1, 0 or 1, since C only fixes the sign of strcmp-style results.
int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(Freestanding, StrtolMatchesTheCLibraryForDecimalNumbers) {
    // Covers both the 32-bit and the 64-bit limits, so clamping on overflow is checked whatever
    // width long has on the PC.
    const std::vector<std::string> cases = {
        "0",
        "353",
        "-5",
        "+12",
        "12abc",
        "   7",
        "\t\n\v\f\r 42",
        "",
        "abc",
        "-",
        "+",
        " - 3",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "99999999999999999999",
        "-99999999999999999999",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "007",
        "1 2",
        "3.5",
        "0x10",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        char* expectedEnd = nullptr;
        char* end = nullptr;
        const long expected = std::strtol(text.c_str(), &expectedEnd, 10);
        EXPECT_EQ(freestanding_strtol(text.c_str(), &end, 10), expected);
        // The end pointer must match too. With no digits, as in "", "-" or " - 3", it stays at the
        // start; with "0x10" it stops after the "0".
        EXPECT_EQ(end, expectedEnd);
    }
}

TEST(Freestanding, SnprintfMatchesTheCLibraryForStringsAndDecimals) {
    struct Case {
        const char* format;
        const char* text;
        int number;
    };
    const std::vector<Case> cases = {
        {"ms0:/PSP/%s/XELQ20110315/profile.infos", "SAVEDATA", 0},
        {"ms0:/PSP/%s_%d", "SAVEDATA", 49},
        {"%s_%d", "SAVEDATA", 0},
        {"%d%%%s", "x", -2147483647 - 1},
        {"%s=%d", "", 2147483647},
        {"no conversions", "", 0},
    };
    for (const Case& c : cases) {
        // Sizes 0 to 64 cut each output at various points: "%s_%d" with "SAVEDATA" and 0 is
        // "SAVEDATA_0". Into 5 bytes that writes "SAVE" plus a zero, and both functions return the
        // full length 10.
        for (const size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{12}, size_t{64}}) {
            SCOPED_TRACE(std::string(c.format) + " into " + std::to_string(size));
            char expected[64];
            char got[64];
            std::memset(expected, '#', sizeof expected);
            std::memset(got, '#', sizeof got);
            // The case's two values are passed in the order their conversions appear, e.g. number
            // then text for "%d%%%s".
            const bool textFirst = std::strstr(c.format, "%s") < std::strstr(c.format, "%d") ||
                                   std::strstr(c.format, "%d") == nullptr;
            int expectedLength;
            int length;
            if (std::strstr(c.format, "%d") == nullptr) {
                expectedLength = std::snprintf(expected, size, c.format, c.text);
                length = freestanding_snprintf(got, size, c.format, c.text);
            } else if (textFirst) {
                expectedLength = std::snprintf(expected, size, c.format, c.text, c.number);
                length = freestanding_snprintf(got, size, c.format, c.text, c.number);
            } else {
                expectedLength = std::snprintf(expected, size, c.format, c.number, c.text);
                length = freestanding_snprintf(got, size, c.format, c.number, c.text);
            }
            EXPECT_EQ(length, expectedLength);
            // Both buffers start filled with '#', so a byte written past `size` or a missing
            // terminator shows as a difference.
            EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0)
                << "same bytes written, nothing past size";
        }
    }
}

TEST(Freestanding, StringAndMemoryFunctionsMatchTheCLibrary) {
    // "\xE1" against "a" checks that bytes compare as unsigned char; "name" against "Name" checks
    // that case matters.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"", ""},       {"a", ""},     {"SAVEDATA", "SAVEDATA"}, {"SAVEDATA", "SAVEDATA_1"},
        {"abc", "abd"}, {"\xE1", "a"}, {"name", "Name"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a + " / " + b);
        EXPECT_EQ(freestanding_strlen(a.c_str()), std::strlen(a.c_str()));
        EXPECT_EQ(sign(freestanding_strcmp(a.c_str(), b.c_str())),
                  sign(std::strcmp(a.c_str(), b.c_str())));
        // n = 0 must compare equal, and n = 20 reaches past both strings' ends.
        for (const size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{20}}) {
            EXPECT_EQ(sign(freestanding_strncmp(a.c_str(), b.c_str(), n)),
                      sign(std::strncmp(a.c_str(), b.c_str(), n)));
        }
        // memcmp is limited to the shorter length so it never reads past either string's buffer.
        const size_t common = std::min(a.size(), b.size());
        EXPECT_EQ(sign(freestanding_memcmp(a.data(), b.data(), common)),
                  sign(std::memcmp(a.data(), b.data(), common)));
    }

    char copied[16];
    char expected[16];
    // strncpy with n = 3 or 8 writes no terminator, and with 16 pads zeros to the end. The '#'
    // bytes past n must survive in every case.
    for (const size_t n : {size_t{0}, size_t{3}, size_t{8}, size_t{16}}) {
        std::memset(copied, '#', sizeof copied);
        std::memset(expected, '#', sizeof expected);
        freestanding_strncpy(copied, "SAVEDATA", n);
        std::strncpy(expected, "SAVEDATA", n);
        EXPECT_EQ(std::memcmp(copied, expected, sizeof copied), 0) << n;
    }
    std::memset(copied, '#', sizeof copied);
    EXPECT_EQ(freestanding_strcpy(copied, "abc"), copied);
    // Only "abc" and one zero are written; the fifth byte keeps its '#'.
    EXPECT_EQ(std::memcmp(copied, "abc\0#", 5), 0);

    unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The fill value is converted to unsigned char, so 0x1FF writes 0xFF into bytes 1 to 3.
    EXPECT_EQ(freestanding_memset(block + 1, 0x1FF, 3), block + 1);
    EXPECT_EQ(std::memcmp(block, "\x01\xFF\xFF\xFF\x05\x06\x07\x08", 8), 0);
    // An overlapping forward move: bytes 0..4, {1,FF,FF,FF,5}, must land at 2..6 as they were
    // before the copy.
    freestanding_memmove(block + 2, block, 5);
    EXPECT_EQ(std::memcmp(block, "\x01\xFF\x01\xFF\xFF\xFF\x05\x08", 8), 0);
    // An overlapping backward move: bytes 2..6, now {1,FF,FF,FF,5}, land at 0..4; bytes 5 to 7
    // keep FF, 5, 8.
    freestanding_memmove(block, block + 2, 5);
    EXPECT_EQ(std::memcmp(block, "\x01\xFF\xFF\xFF\x05\xFF\x05\x08", 8), 0);
    freestanding_memcpy(block, "\x09\x0A", 2);
    EXPECT_EQ(block[0], 9);
    EXPECT_EQ(block[1], 10);
}

// Every length up to a few words at every alignment, against the C library, with the bytes
// around the range watched.
TEST(Freestanding, MemsetAndMemcpyMatchTheCLibraryAtEveryAlignmentAndLength) {
    // 4 destination offsets × 4 source offsets × 71 lengths give 1136 runs. The largest reach,
    // offset 3 plus length 70, stays inside the 96-byte area.
    constexpr size_t AREA = 96;
    for (size_t offset = 0; offset < 4; ++offset) {
        for (size_t sourceOffset = 0; sourceOffset < 4; ++sourceOffset) {
            for (size_t length = 0; length <= 70; ++length) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", source offset " +
                             std::to_string(sourceOffset) + ", length " + std::to_string(length));
                alignas(4) unsigned char source[AREA];
                for (size_t i = 0; i < AREA; ++i) {
                    // i * 7 + 1 differs at each of the 96 positions, since 7 is odd, so a copy
                    // from the wrong source byte shows.
                    source[i] = static_cast<unsigned char>(i * 7 + 1);
                }
                alignas(4) unsigned char got[AREA];
                alignas(4) unsigned char expected[AREA];
                std::memset(got, 0x5A, AREA);
                std::memset(expected, 0x5A, AREA);
                // 0x1A5 must write 0xA5, and the 0x5A bytes around the range must stay untouched.
                EXPECT_EQ(freestanding_memset(got + offset, 0x1A5, length), got + offset);
                std::memset(expected + offset, 0x1A5, length);
                EXPECT_EQ(std::memcmp(got, expected, AREA), 0) << "memset";

                EXPECT_EQ(freestanding_memcpy(got + offset, source + sourceOffset, length),
                          got + offset);
                std::memcpy(expected + offset, source + sourceOffset, length);
                EXPECT_EQ(std::memcmp(got, expected, AREA), 0) << "memcpy";
            }
        }
    }
}

}  // namespace
