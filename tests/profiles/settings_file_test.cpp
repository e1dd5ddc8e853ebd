// profile.infos read from real files on a small simulated Memory Stick.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "profile_test_support.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"
#include "temp_stick.h"

namespace {

using namespace std::string_literals;
using profile_tests::defaultProfile;
using profile_tests::describe;
using sim::Call;
using testing_support::TempStick;

// loadProfile looks for the settings under a fixed subfolder of the profile folder, at
// ms0:/PSP/<folder>/XELQ20110315/profile.infos, as the recorded open shows.
constexpr const char* FOLDER = "SAVEDATA_A";
constexpr const char* SETTINGS = "PSP/SAVEDATA_A/XELQ20110315/profile.infos";

// A case: the file's content and how the entry differs from the defaults.
struct SettingsCase {
    const char* label;
    std::string content;
    // The change is applied to a copy of the defaults, so each case states only the fields its
    // file alters.
    std::function<void(Profile&)> change;
};

// Every test loads into index 1 of a freshly reset table. SetUp creates the profile folder so that
// the settings file can be written under it.
class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        profile_tests::resetProfileTable();
        stick.folder("PSP/SAVEDATA_A");
    }

    // The file is overwritten on each call. A copy of the entry is returned, so a later load
    // cannot alter a result already taken.
    Profile loadWith(const std::string& content) {
        stick.file(SETTINGS, content);
        loadProfile(FOLDER, 1);
        return profileTable[1];
    }

    // The cases are compared through describe, so a mismatch shows every field at once. The
    // open-descriptor check proves the settings file was closed after each load.
    void expectCases(const std::vector<SettingsCase>& cases) {
        for (const SettingsCase& c : cases) {
            SCOPED_TRACE(c.label);
            Profile expected = defaultProfile(FOLDER);
            c.change(expected);
            EXPECT_EQ(describe(loadWith(c.content)), describe(expected));
            EXPECT_EQ(console.stick().openDescriptorCount(), 0u) << "the file is closed again";
        }
    }

    TempStick stick;
    sim::Console console{stick.root()};
};

TEST_F(SettingsFileTest, WithoutASettingsFileTheEntryHoldsTheDefaults) {
    loadProfile(FOLDER, 1);
    const Profile& p = profileTable[1];
    EXPECT_EQ(p.present, 1);
    EXPECT_STREQ(p.name, "?");
    EXPECT_EQ(p.borderColor, 0xFF000000u);
    EXPECT_EQ(p.boxColor, 0xFFFFFFFFu);
    EXPECT_EQ(p.textColor, 0xFF000000u);
    EXPECT_EQ(p.guiX, 353);
    EXPECT_EQ(p.guiY, 215);
    EXPECT_EQ(p.showButtons, 0x8000u);
    EXPECT_EQ(p.switchOnPress, 0);
    EXPECT_EQ(p.pictureBorder, 1);
    EXPECT_STREQ(p.folder, FOLDER);
}

// The file holds 250 bytes. It is read as 100 + 100 + 50, and a fourth read returning 0 ends the
// loop. Each read asks for 100 bytes whatever remains.
TEST_F(SettingsFileTest, ItOpensTheFileInTheSettingsFolderAndReadsItInBlocksOfAHundred) {
    console.trace().setRecording(true);
    loadWith(std::string(250, 'x'));
    const auto opens = console.trace().recordsOf(Call::IoOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].arguments(), R"(["ms0:/PSP/SAVEDATA_A/XELQ20110315/profile.infos",1,1911])");
    const auto reads = console.trace().recordsOf(Call::IoRead);
    ASSERT_EQ(reads.size(), 4u) << "100, 100, 50, then the end of the file";
    for (const auto& read : reads) {
        EXPECT_TRUE(read.arguments().ends_with(",100]")) << read.arguments();
    }
    EXPECT_EQ(reads[2].result, 50);
    EXPECT_EQ(reads[3].result, 0);
    EXPECT_EQ(console.trace().count(Call::IoClose), 1u);
}

TEST_F(SettingsFileTest, EachKeySetsItsField) {
    // Colour pairs land in bytes from low to high under an alpha of 0xFF. For example, FF8000
    // gives FF in the low byte, 80 next and 00 above it, which is 0xFF0080FF. The masks of "GI"
    // are ORed together: 0x8000 | 0x0100 = 0x8100.
    expectCases({
        {"name", "name=Alice\n", [](Profile& p) { std::strcpy(p.name, "Alice"); }},
        {"color-border", "color-border=FF8000\n", [](Profile& p) { p.borderColor = 0xFF0080FF; }},
        {"color-box", "color-box=102030\n", [](Profile& p) { p.boxColor = 0xFF302010; }},
        {"color-text", "color-text=00FF00\n", [](Profile& p) { p.textColor = 0xFF00FF00; }},
        {"img-border", "img-border=false\n", [](Profile& p) { p.pictureBorder = 0; }},
        {"ctrl-show", "ctrl-show=GI\n", [](Profile& p) { p.showButtons = 0x8100; }},
        {"gui-x", "gui-x=12\n", [](Profile& p) { p.guiX = 12; }},
        {"gui-y", "gui-y=34\n", [](Profile& p) { p.guiY = 34; }},
        {"ctrl-switch", "ctrl-switch=true\n", [](Profile& p) { p.switchOnPress = 1; }},
        {"all nine at once",
         "name=Bob\ncolor-border=010203\ncolor-box=040506\ncolor-text=070809\nimg-border=x\n"
         "ctrl-show=J\ngui-x=100\ngui-y=200\nctrl-switch=true\n",
         [](Profile& p) {
             std::strcpy(p.name, "Bob");
             p.borderColor = 0xFF030201;
             p.boxColor = 0xFF060504;
             p.textColor = 0xFF090807;
             // Any img-border value other than the exact word "true" turns the frame off, "x"
             // included.
             p.pictureBorder = 0;
             // A ctrl-show line replaces the default mask instead of adding to it, so "J" alone
             // gives 0x0200 without 0x8000.
             p.showButtons = 0x0200;
             p.guiX = 100;
             p.guiY = 200;
             p.switchOnPress = 1;
         }},
        {"an empty file", "", [](Profile&) {}},
        {"a later line replaces an earlier one", "name=One\nname=Two\n",
         [](Profile& p) { std::strcpy(p.name, "Two"); }},
        {"an empty name becomes ?", "name=Alice\nname=\n", [](Profile&) {}},
        {"an = inside the value stays", "name=a=b\n",
         [](Profile& p) { std::strcpy(p.name, "a=b"); }},
        {"keys compare with letter case", "Name=Alice\nGUI-X=5\n", [](Profile&) {}},
        {"white space is part of the key", "name =Alice\n name=Bob\ngui-x =5\n", [](Profile&) {}},
        {"white space is part of the value", "name= Al \n",
         [](Profile& p) { std::strcpy(p.name, " Al "); }},
        {"unknown keys and lines without = are ignored", "# name=Nope\nname\nfoo=bar\n=x\n",
         [](Profile&) {}},
    });
}

// The name field holds 15 characters and a NUL. The cut applies to the whole value, so the
// sixteenth character and beyond are lost.
TEST_F(SettingsFileTest, KeysValuesAndNamesAreCut) {
    // Reading skips over a 300-byte key and value, so the lines after them are still parsed. The
    // name value is cut first to 30 characters, then to 15. The final "x=1" has an unknown key and
    // changes nothing.
    const std::string longKey(300, 'k');
    const std::string longValue(300, 'v');
    expectCases({
        {"name of 15 kept whole", "name=ABCDEFGHIJKLMNO\n",
         [](Profile& p) { std::strcpy(p.name, "ABCDEFGHIJKLMNO"); }},
        {"name of 16 keeps 15", "name=ABCDEFGHIJKLMNOP\n",
         [](Profile& p) { std::strcpy(p.name, "ABCDEFGHIJKLMNO"); }},
        {"name of 20 keeps 15", "name=ABCDEFGHIJKLMNOPQRST\n",
         [](Profile& p) { std::strcpy(p.name, "ABCDEFGHIJKLMNO"); }},
        // Values are cut at 30 characters: a position padded to 30 is read whole, one of 31
        // loses its last digit.
        {"value of 30", "gui-y=" + std::string(27, ' ') + "200\n",
         [](Profile& p) { p.guiY = 200; }},
        {"value of 31", "gui-y=" + std::string(28, ' ') + "200\n", [](Profile& p) { p.guiY = 20; }},
        {"zero-padded value of 31", "gui-x=" + std::string(29, '0') + "12\n",
         [](Profile& p) { p.guiX = 1; }},
        // Over-long keys and values are dropped past their cut without harm to the next line.
        {"very long key and value", longKey + "=" + longValue + "\nname=" + longValue + "\nx=1\n",
         [](Profile& p) { std::strcpy(p.name, "vvvvvvvvvvvvvvv"); }},
        {"very long line without =", longKey + "\ngui-x=7\n", [](Profile& p) { p.guiX = 7; }},
    });
}

// The checks below expect a value of exactly six characters to be decoded, and any other length to
// give the field's default. The previous value of the field is not kept.
TEST_F(SettingsFileTest, ColoursAreSixHexadecimalDigitsOrTheDefault) {
    expectCases({
        {"upper case", "color-box=FF8000\n", [](Profile& p) { p.boxColor = 0xFF0080FF; }},
        {"lower case", "color-box=ff8000\n", [](Profile& p) { p.boxColor = 0xFF0080FF; }},
        {"mixed case", "color-box=aBcDeF\n", [](Profile& p) { p.boxColor = 0xFFEFCDAB; }},
        {"non-hex digits count as 0", "color-box=1G2H3I\n",
         [](Profile& p) { p.boxColor = 0xFF302010; }},
        {"five digits", "color-box=FF800\n", [](Profile&) {}},
        {"seven digits", "color-box=FF80000\n", [](Profile&) {}},
        {"trailing space", "color-text=FF8000 \n", [](Profile&) {}},
        {"empty", "color-border=\n", [](Profile&) {}},
        {"a rejected value restores the default", "color-box=123456\ncolor-box=12345\n",
         [](Profile&) {}},
        {"the box default is white, the others black",
         "color-border=zzzzzzz\ncolor-box=1\ncolor-text=\n", [](Profile&) {}},
    });
}

// The same text is given to gui-x and gui-y. Both are clamped to at least 1; gui-x to at most 353
// and gui-y to at most 215.
TEST_F(SettingsFileTest, PositionsAreReadAsDecimalsAndKeptOnScreen) {
    struct PositionCase {
        const char* value;
        int32_t x;
        int32_t y;
    };
    // Worked values: "216" stays 216 for x but becomes 215 for y. "-5" lands at the maxima like an
    // over-large value, while "-0" is 0 and becomes 1. "12abc" stops at the first non-digit. With
    // no digits at all, as in "abc", "" and "- 5", the value is 0 and becomes 1.
    const std::vector<PositionCase> cases = {
        {"0", 1, 1},
        {"1", 1, 1},
        {"12", 12, 12},
        {"215", 215, 215},
        {"216", 216, 215},
        {"353", 353, 215},
        {"354", 353, 215},
        {"400", 353, 215},
        {"-5", 353, 215},
        {"-0", 1, 1},
        {"+7", 7, 7},
        {"12abc", 12, 12},
        {"   42", 42, 42},
        {"\t42", 42, 42},
        {"42 ", 42, 42},
        {"abc", 1, 1},
        {"", 1, 1},
        {"- 5", 1, 1},
        {"2147483647", 353, 215},
        {"2147483648", 353, 215},
        {"-2147483648", 353, 215},
        {"-2147483649", 353, 215},
        // Beyond 32 bits: saturated, not wrapped to 0 or 1.
        {"4294967296", 353, 215},
        {"4294967297", 353, 215},
        {"-4294967295", 353, 215},
        {"99999999999999999999999999", 353, 215},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE("value \"" + std::string(c.value) + "\"");
        const Profile p = loadWith("gui-x="s + c.value + "\ngui-y=" + c.value + "\n");
        EXPECT_EQ(p.guiX, c.x);
        EXPECT_EQ(p.guiY, c.y);
    }
}

// Case, surrounding white space and "1" all count as off. The check expects an exact comparison
// with "true".
TEST_F(SettingsFileTest, OnlyTheExactWordTrueTurnsAFlagOn) {
    struct FlagCase {
        const char* value;
        uint8_t on;
    };
    for (const FlagCase& c : std::vector<FlagCase>{{"true", 1},
                                                   {"TRUE", 0},
                                                   {"True", 0},
                                                   {"1", 0},
                                                   {"true ", 0},
                                                   {" true", 0},
                                                   {"truex", 0},
                                                   {"", 0}}) {
        SCOPED_TRACE("value \"" + std::string(c.value) + "\"");
        const Profile p = loadWith("img-border="s + c.value + "\nctrl-switch=" + c.value + "\n");
        EXPECT_EQ(p.pictureBorder, c.on);
        EXPECT_EQ(p.switchOnPress, c.on);
    }
}

// Letters A to L OR their masks into the field. When the letters give no button at all, as with
// lower case or an empty value, the field stays at 0x8000.
TEST_F(SettingsFileTest, ShowButtonsComeFromUpperCaseLetters) {
    expectCases({
        {"GI", "ctrl-show=GI\n", [](Profile& p) { p.showButtons = 0x8100; }},
        {"lower case adds nothing", "ctrl-show=gi\n", [](Profile&) {}},
        {"empty", "ctrl-show=\n", [](Profile&) {}},
        {"F and H are both Cross", "ctrl-show=FH\n", [](Profile& p) { p.showButtons = 0x4000; }},
        {"all twelve", "ctrl-show=ABCDEFGHIJKL\n", [](Profile& p) { p.showButtons = 0xD3F9; }},
        {"other characters add nothing", "ctrl-show=G, I 1M\n",
         [](Profile& p) { p.showButtons = 0x8100; }},
        {"the last line counts alone", "ctrl-show=GI\nctrl-show=A\n",
         [](Profile& p) { p.showButtons = 0x0010; }},
        {"a last empty line brings Square back", "ctrl-show=K\nctrl-show=\n", [](Profile&) {}},
    });
}

// Single, doubled and mixed CR and LF must all end a line. Empty lines between pairs must change
// nothing.
TEST_F(SettingsFileTest, AllLineEndsAndBlankLinesReadAlike) {
    const std::vector<std::string> lines = {"name=Ends", "color-box=00FF00", "gui-x=77",
                                            "ctrl-show=E"};
    Profile expected = defaultProfile(FOLDER);
    std::strcpy(expected.name, "Ends");
    expected.boxColor = 0xFF00FF00;
    expected.guiX = 77;
    expected.showButtons = 0x1000;
    // Each ending also opens the file, so a blank line comes before the first pair.
    for (const std::string& end : {"\n"s, "\r\n"s, "\r"s, "\n\r"s, "\n\n\n"s, "\r\n\r\n"s}) {
        std::string content = end;  // a blank first line too
        for (const std::string& line : lines) {
            content += line + end;
        }
        SCOPED_TRACE(::testing::PrintToString(content));
        EXPECT_EQ(describe(loadWith(content)), describe(expected));
    }
}

TEST_F(SettingsFileTest, ALineAcrossTheBlockBoundaryIsApplied) {
    // A filler line first, so that "name=Boundary" followed by CR LF falls across byte 100 at
    // every position: in the key, at the "=", in the value and between CR and LF.
    const std::string line = "name=Boundary\r\n";
    // The line is 15 bytes. At start 85 it ends exactly at byte 100; at start 100 it begins the
    // second block. Every split point in between is covered.
    for (size_t start = 100 - line.size(); start <= 100; ++start) {
        SCOPED_TRACE("line starts at byte " + std::to_string(start));
        // "x" is an unknown key, so the filler moves the line's position without changing any
        // field.
        const std::string filler = "x=" + std::string(start - 3, '.') + "\n";
        ASSERT_EQ(filler.size(), start);
        const Profile p = loadWith(filler + line + "gui-x=9\n");
        EXPECT_STREQ(p.name, "Boundary");
        EXPECT_EQ(p.guiX, 9);
    }
}

// Forcing short reads must give the same entry as whole blocks. This shows a partial line is
// carried across reads. The final "gui-y=100" has no line end and still applies.
TEST_F(SettingsFileTest, ShortReadsGiveTheSameResult) {
    const std::string content = "name=Short reads\r\ncolor-text=123456\r\ngui-y=100";
    const Profile whole = loadWith(content);
    console.faults().shortReads("profile.infos", 7);
    EXPECT_EQ(describe(loadWith(content)), describe(whole));
    EXPECT_STREQ(whole.name, "Short reads");
    EXPECT_EQ(whole.guiY, 100);
}

// At the end of the file, a pending pair is applied even without a line end. A key with no "="
// there is applied with an empty value, so each field gets what an empty value gives. Followed by
// a line end, the same key is dropped.
TEST_F(SettingsFileTest, TheLastLineCountsWithoutALineEnd) {
    expectCases({
        {"with =", "gui-x=5\nname=Last",
         [](Profile& p) {
             p.guiX = 5;
             std::strcpy(p.name, "Last");
         }},
        {"without =, img-border turns the frame off", "name=A\nimg-border",
         [](Profile& p) {
             std::strcpy(p.name, "A");
             p.pictureBorder = 0;
         }},
        {"without = but with a line end it is dropped", "img-border\n", [](Profile&) {}},
        {"without =, gui-x gives 1", "gui-x", [](Profile& p) { p.guiX = 1; }},
        {"without =, name gives ?", "name=Bob\nname", [](Profile&) {}},
        {"without =, a colour gives its default", "color-box=000000\ncolor-box", [](Profile&) {}},
        {"without =, ctrl-switch gives 0", "ctrl-switch=true\nctrl-switch", [](Profile&) {}},
        {"without =, ctrl-show gives Square", "ctrl-show=K\nctrl-show", [](Profile&) {}},
        {"an unknown key does nothing", "gui-x=5\nfoo", [](Profile& p) { p.guiX = 5; }},
    });
}

// Within a 100-byte block, the bytes after a NUL are skipped, so the hidden "gui-x=5" never
// applies. The unfinished value "Ab" continues with the next block's "cd".
TEST_F(SettingsFileTest, ANulByteHidesTheRestOfItsBlock) {
    // The pending value carries on in the next block, after the hidden part.
    std::string first = "gui-y=9\nname=Ab\0gui-x=5\n"s;
    // The padding brings the first block to exactly 100 bytes, so "cd" starts the second block.
    first += std::string(100 - first.size(), '.');
    expectCases({
        {"rest of the block skipped", first + "cd\ngui-x=6\n",
         [](Profile& p) {
             p.guiY = 9;
             std::strcpy(p.name, "Abcd");
             p.guiX = 6;
         }},
    });
}

TEST_F(SettingsFileTest, ABlockThatStartsWithANulEndsTheReading) {
    std::string first = "gui-x=3\n";
    // The lengths are 8 + 83 newlines + 9 = 100, so "name=Pend" is still pending when the second
    // block begins with a NUL.
    first += std::string(100 - first.size() - 9, '\n') + "name=Pend";
    ASSERT_EQ(first.size(), 100u);
    expectCases({
        {"the pending pair is applied", first + "\0ing\ngui-y=8\n"s,
         [](Profile& p) {
             p.guiX = 3;
             std::strcpy(p.name, "Pend");
         }},
        {"a NUL at the very start", "\0name=X\n"s, [](Profile&) {}},
    });
}

// The first read succeeds with 100 bytes and the second fails. The pending "gui-x=12" is applied
// as 12, not 123, and nothing after it is read.
TEST_F(SettingsFileTest, AReadErrorEndsTheFileAndTheFileIsStillClosed) {
    std::string first = "name=Early\n";
    // The lengths are 11 + 81 newlines + 8 = 100, which ends the first block in the middle of the
    // gui-x pair.
    first += std::string(100 - first.size() - 8, '\n') + "gui-x=12";
    ASSERT_EQ(first.size(), 100u);
    console.faults().failReadAfter("profile.infos", 100);
    console.trace().setRecording(true);
    expectCases({
        {"the pending pair is applied, nothing after it", first + "3\nname=Late\n",
         [](Profile& p) {
             std::strcpy(p.name, "Early");
             p.guiX = 12;
         }},
    });
    const auto reads = console.trace().recordsOf(Call::IoRead);
    ASSERT_EQ(reads.size(), 2u) << "no read after the error";
    EXPECT_LT(reads[1].result, 0);
}

// A failed open still leaves the entry present with every default.
TEST_F(SettingsFileTest, AFileThatCannotBeOpenedLeavesTheDefaults) {
    console.faults().failOpen("profile.infos");
    expectCases({{"open fails", "name=Hidden\n", [](Profile&) {}}});
}

// The table has indices 0 to 19, so -1 and 20 are refused. A 31-character folder name is also
// refused before any file is opened.
TEST_F(SettingsFileTest, AnIndexOutsideTheTableOrAFolderNameOverThirtyChangesNothing) {
    stick.file(SETTINGS, "name=X\n");
    const std::string name30 = "SAVEDATA_" + std::string(21, 'x');
    const std::string name31 = name30 + "y";
    console.trace().setRecording(true);

    // Setting stale values shows that refused loads leave the entry as it was rather than clearing
    // it.
    profileTable[3].present = 0;
    std::strcpy(profileTable[3].name, "stale");
    loadProfile(FOLDER, -1);
    loadProfile(FOLDER, 20);
    loadProfile(name31.c_str(), 3);
    EXPECT_EQ(profileTable[3].present, 0);
    EXPECT_STREQ(profileTable[3].name, "stale");
    EXPECT_EQ(console.trace().count(Call::IoOpen), 0u);
    for (const Profile& p : profileTable) {
        EXPECT_EQ(p.present, 0);
    }

    // A 30-character name is accepted and stored whole. Its folder holds no settings file, so the
    // entry gets the defaults.
    loadProfile(name30.c_str(), 3);
    EXPECT_EQ(describe(profileTable[3]), describe(defaultProfile(name30.c_str())));
    loadProfile(FOLDER, 19);
    EXPECT_STREQ(profileTable[19].name, "X");
}

// All fields are reset from the defaults on every load, so nothing from the earlier file survives
// its removal.
TEST_F(SettingsFileTest, LoadingRewritesEveryFieldOfAStaleEntry) {
    loadWith("name=Old\ncolor-box=123456\ngui-x=3\nctrl-show=K\nctrl-switch=true\nimg-border=0\n");
    std::filesystem::remove(stick.path(SETTINGS));
    loadProfile(FOLDER, 1);
    EXPECT_EQ(describe(profileTable[1]), describe(defaultProfile(FOLDER)));
}

// A null, empty or non-six-character text gives the fallback. Bytes that are not hex digits count
// as 0, so "~!@#$%" gives 0xFF000000.
TEST(ParseColor, NoTextOrAnyOtherLengthGivesTheFallback) {
    EXPECT_EQ(parseColor(nullptr, 0xFF123456), 0xFF123456u);
    EXPECT_EQ(parseColor("", 7), 7u);
    EXPECT_EQ(parseColor("12345", 7), 7u);
    EXPECT_EQ(parseColor("1234567", 7), 7u);
    EXPECT_EQ(parseColor("FF8000", 7), 0xFF0080FFu);
    EXPECT_EQ(parseColor("ff8000", 7), 0xFF0080FFu);
    EXPECT_EQ(parseColor("000000", 7), 0xFF000000u) << "alpha is always 0xFF";
    EXPECT_EQ(parseColor("~!@#$%", 7), 0xFF000000u);
}

TEST(ParseButtonLetters, EachLetterGivesItsButton) {
    const char* letters = "ABCDEFGHIJKL";
    const ButtonMask buttons[] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x4000,
                                  0x8000, 0x4000, 0x0100, 0x0200, 0x0008, 0x0001};
    for (int i = 0; i < 12; ++i) {
        const char letter[2] = {letters[i], '\0'};
        EXPECT_EQ(parseButtonLetters(letter), buttons[i]) << letter;
    }
    EXPECT_EQ(parseButtonLetters(""), 0u);
    EXPECT_EQ(parseButtonLetters("@MZabcl \x80\xff"), 0u) << "no other byte gives a button";
    // A repeated letter ORs the same mask again, so "GGGI" equals "GI".
    EXPECT_EQ(parseButtonLetters("GGGI"), 0x8100u);
}

}  // namespace
