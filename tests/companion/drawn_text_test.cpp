// What the console shows, in a PC's words: the characters the font's glyphs depict, checked
// against the glyphs' own pictures; names turned into what the console draws; error codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "companion/drawn_text.h"
#include "companion/system_errors.h"
#include "display/font8x8.h"
#include "display/font8x8_characters.h"

namespace {

using quern::companion::decodeUtf8;
using quern::companion::drawnText;
using quern::companion::glyphOf;

// Returns true only when every row byte of the glyph at `code` is zero; `code` indexes font8x8
// unchecked, so callers keep it below FONT_GLYPH_COUNT.
bool isBlank(int code) {
    for (const uint8_t row : font8x8[code]) {
        if (row != 0) {
            return false;
        }
    }
    return true;
}

// Two rules over every glyph: a glyph is blank exactly when the character table gives it a space,
// so no drawn glyph reads as a space and no blank one reads as anything else; and each code from
// 0x21 to 0x7E stands for itself. Codes 0x20 and 0x7F fall outside the second check, so only the
// first governs them.
TEST(FontCharacters, BlankGlyphsAreSpacesAndAsciiIsItself) {
    for (int code = 0; code < FONT_GLYPH_COUNT; ++code) {
        EXPECT_EQ(isBlank(code), font8x8Characters[code] == U' ') << "glyph " << code;
        if (code > 0x20 && code < 0x7F) {
            EXPECT_EQ(font8x8Characters[code], static_cast<char32_t>(code)) << "glyph " << code;
        }
    }
}

// The first rows of an accented letter hold its mark; its last row of body is the plain
// letter's. A character put at the wrong code fails one or the other.
TEST(FontCharacters, AccentedLettersSitWhereTheirGlyphsShowThem) {
    // `tops` may hold openings of different lengths, as CIRCUMFLEX and RING do; each is compared
    // with only as many leading rows of the glyph as it has.
    struct Mark {
        const char* name;
        std::vector<std::vector<uint8_t>> tops;  // the allowed first rows
    };
    // A mark that lists several openings is met when the glyph begins with any one of them.
    const Mark DIAERESIS{"diaeresis", {{0x50, 0x00}, {0x88, 0x70}}};
    const Mark ACUTE{"acute", {{0x08, 0x10}}};
    const Mark GRAVE{"grave", {{0x80, 0x40}}};
    const Mark CIRCUMFLEX{"circumflex",
                          {{0x20, 0x50, 0x00}, {0x20, 0x50, 0x70}, {0x20, 0x50, 0x88}}};
    const Mark TILDE{"tilde", {{0x68, 0x90}, {0x68, 0xB0}}};
    const Mark RING{"ring", {{0x70, 0x50}, {0x20, 0x50, 0x20}}};
    // `mark` is a reference to one of the Mark locals above, which live until the test ends, so
    // each reference stays valid through the loop.
    struct Letter {
        char32_t character;
        char base;
        const Mark& mark;
    };
    const std::vector<Letter> letters = {
        {U'ü', 'u', DIAERESIS},  {U'é', 'e', ACUTE},      {U'â', 'a', CIRCUMFLEX},
        {U'ä', 'a', DIAERESIS},  {U'à', 'a', GRAVE},      {U'å', 'a', RING},
        {U'ê', 'e', CIRCUMFLEX}, {U'ë', 'e', DIAERESIS},  {U'è', 'e', GRAVE},
        {U'ï', 'i', DIAERESIS},  {U'î', 'i', CIRCUMFLEX}, {U'ì', 'i', GRAVE},
        {U'Ä', 'A', DIAERESIS},  {U'Å', 'A', RING},       {U'É', 'E', ACUTE},
        {U'ô', 'o', CIRCUMFLEX}, {U'ö', 'o', DIAERESIS},  {U'ò', 'o', GRAVE},
        {U'û', 'u', CIRCUMFLEX}, {U'ù', 'u', GRAVE},      {U'ÿ', 'y', DIAERESIS},
        {U'Ö', 'O', DIAERESIS},  {U'Ü', 'U', DIAERESIS},  {U'á', 'a', ACUTE},
        {U'í', 'i', ACUTE},      {U'ó', 'o', ACUTE},      {U'ú', 'u', ACUTE},
        {U'ñ', 'n', TILDE},      {U'Ñ', 'N', TILDE},      {U'Ã', 'A', TILDE},
        {U'ã', 'a', TILDE},      {U'Ĩ', 'I', TILDE},      {U'ĩ', 'i', TILDE},
        {U'Õ', 'O', TILDE},      {U'õ', 'o', TILDE},      {U'Ũ', 'U', TILDE},
        {U'ũ', 'u', TILDE},
    };
    // Each letter must have a glyph, that glyph must open with one of its mark's tops, and its row
    // 6 must equal row 6 of the plain letter's glyph.
    for (const Letter& letter : letters) {
        const auto code = glyphOf(letter.character);
        // ASSERT rather than EXPECT, because `*code` below would read an empty optional.
        ASSERT_TRUE(code) << "the font has a glyph for "
                          << quern::companion::utf8(letter.character);
        SCOPED_TRACE("glyph " + std::to_string(*code) + ", " +
                     quern::companion::utf8(letter.character));
        const uint8_t* glyph = font8x8[*code];
        bool marked = false;
        for (const auto& top : letter.mark.tops) {
            // std::equal reads top.size() bytes from the glyph; the longest top is three rows,
            // well inside the glyph's eight.
            marked = marked || std::equal(top.begin(), top.end(), glyph);
        }
        EXPECT_TRUE(marked) << "its first rows are not a " << letter.mark.name;
        // The base letter is cast to uint8_t so that its ASCII code indexes font8x8, which the
        // first test holds to be that letter's own glyph; for 'u' that is glyph 0x75.
        EXPECT_EQ(glyph[6], font8x8[static_cast<uint8_t>(letter.base)][6])
            << "its bottom row is not " << letter.base << "'s";
    }
}

// drawnText treats each input byte as a glyph code and writes that glyph's character as UTF-8, so
// a two-byte UTF-8 character comes out as two characters, and empty input stays empty.
TEST(DrawnText, EveryByteIsTheCharacterOfItsGlyph) {
    const struct {
        std::string bytes;
        std::string drawn;
    } cases[] = {
        {"Moss", "Moss"},
        {"Zo\xC3\xAB", "Zo\xF0\x9F\xAE\x82\xC2\xBD"},  // UTF-8 ë is two glyphs: a block and ½
        {"Zo\x89", "Zo\xC3\xAB"},                      // the font's own ë
        {"\x01\xE1\xFF", "\xE2\x98\xBA\xC3\x9F "},     // ☺ ß and a blank
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drawnText(c.bytes), c.drawn) << c.bytes;
    }
    // glyphOf is the reverse lookup: the code whose glyph depicts a character, or nullopt when no
    // glyph does.
    EXPECT_EQ(glyphOf(U'ß'), 0xE1);
    EXPECT_EQ(glyphOf(U'✓'), std::nullopt);
}

// decodeUtf8 yields code points for well-formed input and nullopt otherwise; a bad sequence
// anywhere, even between plain letters, rejects the whole string rather than giving a partial
// decode.
TEST(DrawnText, OnlyWellFormedUtf8IsText) {
    EXPECT_EQ(decodeUtf8("Zo\xC3\xAB \xE2\x9C\x93"), std::u32string(U"Zoë ✓"));
    EXPECT_EQ(decodeUtf8("\xF0\x9F\x8E\xAE"), std::u32string(U"🎮"));
    for (const char* bad :
         {"\x89", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x9C", "\xF4\x90\x80\x80", "a\x80z"}) {
        // The bytes are shown as hex, since the raw input may not print readably.
        EXPECT_EQ(decodeUtf8(bad), std::nullopt) << quern::companion::hexBytes(bad);
    }
}

// Zero and positive results, 3 among them, read as "done"; known codes get words followed by the
// hex code, and an unknown one falls back to "error" and its hex. Casting the hex literal to
// int32_t gives the negative value a 32-bit result carries, which is then widened into int64_t.
TEST(SystemErrors, EveryCodeTheConsoleAnswersIsSaidInWords) {
    using quern::companion::describeResult;
    const struct {
        int64_t result;
        std::string words;
    } cases[] = {
        {0, "done"},
        {3, "done"},
        {static_cast<int32_t>(0x80010011),
         "a file or folder of that name already exists (0x80010011)"},
        {static_cast<int32_t>(0x80010002), "no such file or folder (0x80010002)"},
        {static_cast<int32_t>(0x80010005), "the stick could not be read or written (0x80010005)"},
        {static_cast<int32_t>(0x8001FFFF), "error 0x8001FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeResult(c.result), c.words);
    }
}

// The second argument is put, with ": ", before an error's words only; a success stays "done"
// whatever word is passed.
TEST(SystemErrors, AFailureWordGoesBeforeTheWordsOfAnErrorOnly) {
    using quern::companion::describeResult;
    EXPECT_EQ(describeResult(0, "refused"), "done");
    EXPECT_EQ(describeResult(static_cast<int32_t>(0x80010011), "failed"),
              "failed: a file or folder of that name already exists (0x80010011)");
    EXPECT_EQ(describeResult(static_cast<int32_t>(0x8001FFFF), "refused"),
              "refused: error 0x8001FFFF");
}

}  // namespace
