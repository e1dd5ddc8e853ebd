// The built-in font: the glyphs fixed byte for byte, the metrics that space text inside the
// 8-pixel cells, and that every character can be told from every other.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "display/font8x8.h"

namespace {

using Glyph = std::array<uint8_t, FONT_CELL_SIZE>;

Glyph glyph(int code) {
    Glyph g{};
    std::memcpy(g.data(), font8x8[code], g.size());
    return g;
}

bool isBlank(int code) {
    return glyph(code) == Glyph{};
}

// Columns 5 to 7 are bits 0x04, 0x02 and 0x01 of every row.
bool usesColumnsFiveToSeven(int code) {
    for (uint8_t row : font8x8[code]) {
        if ((row & 0x07) != 0) {
            return true;
        }
    }
    return false;
}

bool usesRowSeven(int code) {
    return font8x8[code][7] != 0;
}

struct FixedGlyph {
    int code;
    const char* what;
    Glyph bytes;
};

TEST(Font8x8, FixedGlyphsHaveTheirExactBytes) {
    const FixedGlyph cases[] = {
        {0x01, "face", {0x3C, 0x42, 0xA5, 0x81, 0xA5, 0x99, 0x42, 0x3C}},
        {0x30, "'0'", {0x70, 0x88, 0x98, 0xA8, 0xC8, 0x88, 0x70, 0x00}},
        {0x3F, "'?'", {0x70, 0x88, 0x08, 0x10, 0x20, 0x00, 0x20, 0x00}},
        {0x41, "'A'", {0x20, 0x50, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x00}},
        {0x67, "'g'", {0x00, 0x00, 0x68, 0x98, 0x98, 0x68, 0x08, 0x70}},
        {0x7F, "small triangle", {0x00, 0x00, 0x20, 0x50, 0xF8, 0x00, 0x00, 0x00}},
        {0xDB, "full block", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const FixedGlyph& c : cases) {
        EXPECT_EQ(glyph(c.code), c.bytes) << c.what;
    }
}

TEST(Font8x8, NulSpaceAndLastCodeAreBlankAndNothingElseIs) {
    for (int code = 0; code < FONT_GLYPH_COUNT; ++code) {
        const bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
        EXPECT_EQ(isBlank(code), blank) << "glyph 0x" << std::hex << code;
    }
}

// The three clear columns and the clear bottom row are the spacing between characters and
// lines; only descenders may reach row 7, and each of them does.
TEST(Font8x8, PrintableCharactersKeepToFiveColumnsAndSevenRowsBarDescenders) {
    const std::string_view descenders = ",;gjpqy";
    for (int code = 0x21; code <= 0x7E; ++code) {
        const char c = static_cast<char>(code);
        EXPECT_FALSE(usesColumnsFiveToSeven(code)) << "'" << c << "'";
        EXPECT_EQ(usesRowSeven(code), descenders.find(c) != std::string_view::npos)
            << "'" << c << "'";
    }
}

// Accented letters sit among ASCII letters in names, so they keep the same columns; only the
// cedillas and the descending letters reach row 7. Fractions and per mille are symbols.
TEST(Font8x8, AccentedLettersKeepTheTextMetrics) {
    // One half, one quarter, three quarters, per mille.
    const std::string_view wideSymbols = "\xAB\xAC\xBA\xBD";
    // C and c cedilla, y diaeresis, f hook, ij.
    const std::string_view descending = "\x80\x87\x98\x9F\xB9";
    for (int code = 0x80; code <= 0xBF; ++code) {
        const char c = static_cast<char>(code);
        if (wideSymbols.find(c) == std::string_view::npos) {
            EXPECT_FALSE(usesColumnsFiveToSeven(code)) << "glyph 0x" << std::hex << code;
        }
        EXPECT_EQ(usesRowSeven(code), descending.find(c) != std::string_view::npos)
            << "glyph 0x" << std::hex << code;
    }
}

// Two codes drawn alike would make two different names look the same.
TEST(Font8x8, EveryCharacterLooksDifferentFromEveryOther) {
    for (int a = 0x01; a <= 0xFE; ++a) {
        for (int b = a + 1; b <= 0xFE; ++b) {
            if (a != 0x20 && b != 0x20) {
                EXPECT_NE(glyph(a), glyph(b)) << "glyphs 0x" << std::hex << a << " and 0x" << b;
            }
        }
    }
}

TEST(Font8x8, SharpSAndCedillaAreTheirOwnLetters) {
    EXPECT_FALSE(isBlank(0xE1));
    EXPECT_FALSE(isBlank(0x80));
    EXPECT_NE(glyph(0xE1), glyph('B'));
    EXPECT_NE(glyph(0x80), glyph('C'));
}

// Small accented letters carry their base letter's body under the accent, which pins each of
// them to its code: a slip in the order would put an accent over the wrong letter.
TEST(Font8x8, SmallAccentedLettersKeepTheBodyOfTheirBaseLetter) {
    struct Case {
        int code;
        char base;
    };
    const Case cases[] = {
        {0x81, 'u'}, {0x82, 'e'}, {0x83, 'a'}, {0x84, 'a'}, {0x85, 'a'}, {0x86, 'a'},
        {0x87, 'c'}, {0x88, 'e'}, {0x89, 'e'}, {0x8A, 'e'}, {0x8B, 'i'}, {0x93, 'o'},
        {0x94, 'o'}, {0x95, 'o'}, {0x96, 'u'}, {0x97, 'u'}, {0x98, 'y'}, {0xA0, 'a'},
        {0xA2, 'o'}, {0xA3, 'u'}, {0xA4, 'n'}, {0xB1, 'a'}, {0xB5, 'o'}, {0xB7, 'u'},
    };
    for (const Case& c : cases) {
        const Glyph accented = glyph(c.code);
        const Glyph base = glyph(c.base);
        // Rows 2 to 6 are the small letter; the accent lives in rows 0 and 1, a cedilla in row 7.
        for (int row = 2; row <= 6; ++row) {
            EXPECT_EQ(accented[row], base[row]) << "glyph 0x" << std::hex << c.code << " row "
                                                << row << " against '" << c.base << "'";
        }
        EXPECT_NE(accented, base) << "glyph 0x" << std::hex << c.code << " has no accent";
    }
}

}  // namespace
