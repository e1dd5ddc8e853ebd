// `quern check`: what it says about settings files, pictures and folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <string>
#include <vector>

#include "companion/check/check.h"
#include "temp_stick.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

using quern::check::Finding;
using quern::check::Severity;
using testing_support::TempStick;

// Listing folders by name fixes the order in which checkStick meets them. The expectations about
// which folder is listed first and which are left unlisted depend on that order.
constexpr auto BY_NAME = sim::MemoryStick::ListingOrder::ByName;

// Turns each finding into the one-line text that format gives it, keeping their order. A test can
// then compare a whole report as a list of strings; no findings give an empty list.
std::vector<std::string> formatted(const std::vector<Finding>& findings) {
    std::vector<std::string> lines;
    for (const Finding& finding : findings) {
        lines.push_back(quern::check::format(finding));
    }
    return lines;
}

// One settings-file case: a label for the failure trace, the raw bytes handed to checkSettings,
// and the findings it must give, in order.
struct SettingsCase {
    const char* what;
    // A std::string can hold NUL bytes; the NUL cases build theirs with the length-taking
    // constructor so the NUL is kept.
    std::string bytes;
    std::vector<std::string> expected;  // each a whole formatted finding
};

// Every case runs through checkSettings on its own. An empty expected list means the bytes must
// give no finding at all. Otherwise the findings must match exactly, in number, order and wording.
TEST(CheckSettings, ExplainsEveryLineTheModuleIgnoresCutsClampsOrReplaces) {
    const std::string f = "p.infos";
    const std::vector<SettingsCase> cases = {
        {"a clean file",
         "name=Alice\ncolor-box=FF8000\ngui-x=10\nctrl-show=GL\nimg-border=true\n",
         {}},
        {"unknown key with a suggestion",
         "Name=Bob\n",
         {f + ":1: problem: unknown key \"Name\": the module ignores the line; did you mean "
              "\"name\"? Keys are "
              "exact: letter case and spaces count"}},
        {"space before the =",
         "\nname =Bob\n",
         {f + ":2: problem: unknown key \"name \": the module ignores the line; did you mean "
              "\"name\"? Keys are "
              "exact: letter case and spaces count"}},
        {"a key with no likeness",
         "colour=FF0000\n",
         {f + ":1: problem: unknown key \"colour\": the module ignores the line"}},
        {"a long name",
         "name=ABCDEFGHIJKLMNOPQRST\n",
         {f + ":1: problem: the name has 20 bytes: only the first 15 are shown "
              "(\"ABCDEFGHIJKLMNO\")"}},
        {"an empty name", "name=\r\n", {f + ":1: problem: empty name: shown as \"?\""}},
        {"a value over 30 characters",
         "color-text=000000" + std::string(30, ' ') + "\n",
         {f + ":1: problem: the value is 36 characters long: only its first 30 count (\"000000" +
              std::string(24, ' ') + "\")",
          f + ":1: problem: the colour \"000000" + std::string(24, ' ') +
              "\" has 30 characters, not the 6 of RRGGBB: the default 000000 is used (it ends with "
              "a space)"}},
        {"a key over 20 characters",
         std::string(21, 'k') + "=1\n",
         {f + ":1: problem: the key is 21 characters long: only its first 20 count, so it matches "
              "no key and the "
              "line is ignored"}},
        {"a short colour",
         "color-box=FFF\n",
         {f + ":1: problem: the colour \"FFF\" has 3 characters, not the 6 of RRGGBB: the default "
              "FFFFFF is used"}},
        {"non-hex digits",
         "color-border=1G2H3i\n",
         {f +
          ":1: problem: \"GHi\" are not hexadecimal digits and read as 0: the colour is 102030"}},
        {"lower-case hex is fine", "color-border=ff8000\n", {}},
        {"positions",
         "gui-x=0\ngui-x=-5\ngui-x=400\ngui-y=12abc\ngui-y=\ngui-y=  7\ngui-x=99999999999\n",
         {f + ":1: note: 0 puts the overlay at 1",
          f + ":2: note: \"gui-x\" again: this line replaces line 1",
          f + ":2: problem: negative positions count as too large: the overlay goes to 353",
          f + ":3: note: \"gui-x\" again: this line replaces line 2",
          f + ":3: problem: 400 would put the overlay off the screen: it goes to 353",
          f + ":4: problem: only \"12\" is read as the number; \"abc\" after it is ignored",
          f + ":5: note: \"gui-y\" again: this line replaces line 4",
          f + ":5: problem: no number: read as 0, which puts the overlay at 1",
          f + ":6: note: \"gui-y\" again: this line replaces line 5",
          f + ":7: note: \"gui-x\" again: this line replaces line 3",
          f + ":7: problem: the number is beyond the 32-bit range: the overlay goes to 353"}},
        {"true look-alikes",
         "img-border=TRUE\nctrl-switch=true \n",
         {f + ":1: problem: \"TRUE\" is not exactly \"true\" (letter case and spaces count): the "
              "picture gets no frame",
          f + ":2: problem: \"true \" is not exactly \"true\" (letter case and spaces count): the "
              "overlay switches "
              "when the show buttons are released"}},
        {"button letters",
         "ctrl-show=gi\n",
         {f + ":1: problem: \"gi\" name no button and add nothing: only the upper-case letters A "
              "to L count (write "
              "them in upper case)",
          f + ":1: problem: no button letters: the overlay opens with Square (G)"}},
        {"F and H",
         "ctrl-show=FHF\n",
         {f + ":1: note: letters given more than once add nothing: \"F\"",
          f + ":1: note: H is Cross, the same button as F, so it adds nothing; no letter gives "
              "Circle"}},
        {"L and R, the stop chord",
         "ctrl-show=GIJ\n",
         {f + ":1: problem: the show buttons hold Square+L+R: L and R together stop the module: "
              "the first time the overlay opens while this profile is active, the module stops "
              "until the console restarts; choose buttons without L and R"}},
        {"L alone: the first tap of R stops the module",
         "ctrl-show=GI\n",
         {f + ":1: problem: the show buttons hold Square+L: L is held whenever the overlay is "
              "open, so it never leaves the active profile, and the first tap of R to step is L "
              "and R together, which stops the module until the console restarts; choose buttons "
              "without L and R"}},
        {"R alone: the overlay steps as it opens",
         "ctrl-show=J\n",
         {f + ":1: problem: the show buttons hold R: R is held whenever the overlay is open, so "
              "it steps to the next profile as soon as it opens and every quarter second after, "
              "and letting go switches to whichever profile it reached; choose buttons without L "
              "and R"}},
        {"a line without =",
         "just words\nname=A\n",
         {f + ":1: problem: no \"=\" in this line: the module ignores it"}},
        {"the end-of-file rule",
         "name=A\nimg-border",
         {f + ":2: problem: the last line has no \"=\" and no line end: unlike any other such "
              "line, the module "
              "applies it, with an empty value",
          f + ":2: note: anything but \"true\" means off: the picture gets no frame"}},
        {"a last line with = but no line end is fine", "name=A\ncolor-box=00FF00", {}},
        {"a NUL byte inside a block",
         std::string("name=A\0B\nrest", 13) + std::string(100, 'x'),
         // The x's of the next block continue the name: "Axxxxxxxxxxxxx".
         {f + ":1: problem: a NUL byte: the module skips the rest of its 100-byte block (bytes 6 "
              "to 99)"}},
        {"a NUL byte starting a block",
         std::string(99, '\n') + "\n" + std::string("\0name=late\n", 11),
         {f + ":101: problem: a NUL byte starts a 100-byte block: the module stops reading here, "
              "and the 11 bytes "
              "from here on are never read"}},
        {"a line across the block boundary is fine", std::string(95, '\n') + "name=Across\n", {}},
        {"a name typed as UTF-8: each of its bytes is a glyph of its own",
         "name=Zo\xC3\xAB \xE2\x9C\x93\n",
         {f + ":1: problem: the name is UTF-8 text, \"Zo\xC3\xAB \xE2\x9C\x93\", but the console "
              "draws each byte with its own glyph: \"Zo\xF0\x9F\xAE\x82\xC2\xBD \xCE\x93\xC2\xA3"
              "\xC3\xB4\"; \xC3\xAB is the font's glyph 0x89 (that one byte); \xE2\x9C\x93 has no "
              "glyph in the font"}},
        {"a UTF-8 name cut inside a character after 15 bytes",
         "name=Caf\xC3\xA9 creme ol\xC3\xA9\n",
         {f + ":1: problem: the name has 16 bytes: only the first 15 are shown "
              "(\"Caf\\xC3\\xA9 creme ol\\xC3\")",
          f + ":1: problem: the name is UTF-8 text, \"Caf\xC3\xA9 creme ol\", but the console "
              "draws "
              "each byte with its own glyph: \"Caf\xF0\x9F\xAE\x82\xE2\x8C\x90 creme ol\xF0\x9F\xAE"
              "\x82\"; \xC3\xA9 is the font's glyph 0x82 (that one byte)"}},
        {"a name of the font's own bytes is drawn as meant",
         "name=Zo\x89\n",
         {f +
          ":1: note: bytes outside printable ASCII: the console draws the name as \"Zo\xC3\xAB\""}},
    };
    for (const SettingsCase& c : cases) {
        // SCOPED_TRACE puts the case's label into any failure, since every case shares this one
        // test.
        SCOPED_TRACE(c.what);
        // EXPECT_EQ on the two vectors checks count, order and exact wording together, so an
        // extra, missing or reordered finding fails the case.
        EXPECT_EQ(formatted(quern::check::checkSettings(f, c.bytes)), c.expected);
    }
}

// Builds a BMP: a 14-byte file header, an info header of headerSize bytes, then pixelBytes zero
// bytes. The default 4800 is 40 rows of 40 pixels at 3 bytes each, 120-byte rows that need no
// padding to a multiple of 4. A dataOffset of 0 means the usual 14 + headerSize.
std::string bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                uint32_t headerSize = 40, size_t pixelBytes = 4800, uint32_t dataOffset = 0) {
    std::string file(14 + headerSize + pixelBytes, '\0');
    // Writes the low width_ bytes of value at offset at, least significant first, as BMP fields
    // are little-endian.
    const auto put = [&](size_t at, uint32_t value, int width_) {
        for (int i = 0; i < width_; ++i) {
            file[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    // Offset 10 holds where the pixel rows start, 14 the info header's size, 18 and 22 width and
    // height, 26 the plane count, 28 bits per pixel and 30 the compression method. Every other
    // header byte stays zero.
    put(10, dataOffset != 0 ? dataOffset : 14 + headerSize, 4);
    put(14, headerSize, 4);
    put(18, static_cast<uint32_t>(width), 4);
    // A negative height such as -40 is stored in two's complement, which a BMP reads as rows
    // stored top row first.
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(30, compression, 4);
    return file;
}

TEST(CheckPicture, SaysWhyThePictureIsRefused) {
    // Each pair is a file and the start of the single Problem finding it must give; an empty
    // message means it must give none. With 4000 pixel bytes the file is 14 + 40 + 4000 = 4054 of
    // the 4854 bytes a full picture needs. 54 is 14 + 40, right after a 40-byte header, so the
    // file's offset of 58 is not where rows are read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {bmp(40, 40, 24, 0), ""},
        {bmp(40, 40, 24, 0, 124), ""},
        {"GIF89a", "refused: not a BMP file (it does not start with \"BM\")"},
        {bmp(40, 40, 24, 0).substr(0, 30), "refused: the file ends inside its header (30 bytes)"},
        {bmp(40, -40, 24, 0),
         "refused: its rows are stored top row first (height -40); save it bottom row first"},
        {bmp(64, 64, 24, 0), "refused: it is 64 x 64 pixels, not 40 x 40"},
        {bmp(40, 40, 32, 0), "refused: 32 bits per pixel, not 24"},
        {bmp(40, 40, 24, 3), "refused: it is compressed (method 3), not stored plainly"},
        {bmp(40, 40, 24, 0, 40, 4000),
         "refused: the file ends inside its pixel rows (4054 of 4854 bytes)"},
        {bmp(40, 40, 24, 0, 40, 4800, 58),
         "the pixel rows are read from offset 54 (right after the header), not from 58 as the file "
         "says: the "
         "picture comes out shifted"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(message);
        const auto findings = quern::check::checkPicture(
            "p.bmp", std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
        if (message.empty()) {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        // ASSERT ends this case before findings[0] is read when the count is wrong, so a missing
        // finding cannot index an empty vector.
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].severity, Severity::Problem);
        // Only the start of the message is compared, so the check may say more after it.
        EXPECT_EQ(findings[0].message.substr(0, message.size()), message);
    }
}

TEST(CheckStick, FoldersTheModuleWouldNotListAndTheFilesOfThoseItLists) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Active\n");
    // The active folder gets a picture, so the final expectation, that it gets no "no picture"
    // note, tests something real.
    stick.file("PSP/SAVEDATA/XELQ20110315/profile.bmp", bmp(40, 40, 24, 0));
    // This name is "SAVEDATA_0" plus 30 x's, 40 characters, over the 30 the expected message
    // names.
    stick.saveFolder("SAVEDATA_0" + std::string(30, 'x'));  // listed first
    // A plain file under a profile-like name must be noted as such and not checked as a profile.
    stick.file("PSP/SAVEDATA_FILE", "not a folder");
    for (int i = 0; i < 20; ++i) {
        stick.saveFolder("SAVEDATA_" + std::string(1, static_cast<char>('a' + i)),
                         i == 0 ? "name=Bad\nimg-border=1\n" : "");
    }
    const auto findings = formatted(quern::check::checkStick(stick.root(), BY_NAME));
    EXPECT_THAT(
        findings,
        Contains("PSP/SAVEDATA_0" + std::string(30, 'x') +
                 ": problem: the folder name has 40 characters, more than 30: the module skips "
                 "it and leaves entry 1 empty"));
    EXPECT_THAT(findings, Contains("PSP/SAVEDATA_FILE: note: a file, not a folder: not a profile"));
    EXPECT_THAT(
        findings,
        Contains(
            "PSP/SAVEDATA_a/XELQ20110315/profile.infos:2: problem: \"1\" is not exactly \"true\" "
            "(letter case and "
            "spaces count): the picture gets no frame"));
    EXPECT_THAT(
        findings,
        Contains(
            "PSP/SAVEDATA_a/XELQ20110315/profile.bmp: note: no picture: a square of the box colour "
            "is shown"));
    EXPECT_THAT(
        findings,
        Contains("PSP/SAVEDATA_b/XELQ20110315/profile.infos: note: no settings file: the "
                 "profile is shown as \"?\" with the default colours, position and buttons"));
    EXPECT_THAT(
        findings,
        Not(Contains("PSP/SAVEDATA_a/XELQ20110315/profile.infos: note: no settings file: the "
                     "profile is shown as \"?\" with the default colours, position and buttons")));
    // SAVEDATA_s and SAVEDATA_t are the last two by name, so they are the two the expected message
    // leaves out.
    EXPECT_THAT(
        findings,
        Contains("PSP: problem: more than 19 profile folders: the module does not list SAVEDATA_s, "
                 "SAVEDATA_t"));
    EXPECT_THAT(
        findings,
        Not(Contains(
            "PSP/SAVEDATA/XELQ20110315/profile.bmp: note: no picture: a square of the box colour "
            "is shown")));
}

TEST(CheckStick, ANameTheStickHasBeforeTheSwitchGivesItIsANoteWithTheNameUsedInstead) {
    struct FreeNameCase {
        const char* label;
        std::function<void(const TempStick&)> make;
        std::vector<std::string> expected;  // every finding about the free name
    };
    // Fills the listing with 19 folders, so any SAVEDATA_n made afterwards is one the module does
    // not list.
    const auto nineteenFirst = [](const TempStick& s) {
        for (char c = 'a'; c < 'a' + 19; ++c) {
            s.saveFolder(std::string("SAVEDATA-") + c);  // listed before any SAVEDATA_n
        }
    };
    // The middle shared by every expected note; each case adds the name the module will use.
    const std::string usesThe =
        ": note: it bears a name the next switch would give the active folder and the module "
        "does not list it: the stick refuses that name, and the module will use ";
    const std::vector<FreeNameCase> cases = {
        {"a file",
         [](const TempStick& s) {
             // SAVEDATA_1 is taken by a folder and "savedata_0" by a file that differs from
             // SAVEDATA_0 only in letter case. The expected free name is therefore SAVEDATA_2.
             s.saveFolder("SAVEDATA_1");
             s.file("PSP/savedata_0", "a file");
         },
         {"PSP/savedata_0" + usesThe + "SAVEDATA_2 instead"}},
        {"a file and an unlisted folder, one after the other",
         [&](const TempStick& s) {
             // With the listing full, the file SAVEDATA_0 and the unlisted folder SAVEDATA_1 both
             // block their names, and each gets its own note naming SAVEDATA_2.
             nineteenFirst(s);
             s.file("PSP/SAVEDATA_0", "a file");
             s.saveFolder("SAVEDATA_1");
         },
         {"PSP/SAVEDATA_0" + usesThe + "SAVEDATA_2 instead",
          "PSP/SAVEDATA_1" + usesThe + "SAVEDATA_2 instead"}},
        {"a name further on is harmless",
         [](const TempStick& s) { s.file("PSP/SAVEDATA_9", "a file"); },
         {}},
        {"every name taken",
         [&](const TempStick& s) {
             // With the listing full, files take every name from SAVEDATA_0 to SAVEDATA_49. The
             // expected result is one problem for the stick rather than a note per name.
             nineteenFirst(s);
             for (int n = 0; n < 50; ++n) {
                 s.file("PSP/SAVEDATA_" + std::to_string(n), "a file");
             }
         },
         {"PSP: problem: every name from SAVEDATA_0 to SAVEDATA_49 that the module could give "
          "the active folder is taken on the stick: no switch can happen"}},
    };
    for (const FreeNameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh stick per case, each with an active SAVEDATA, so no case sees another's files.
        TempStick stick;
        stick.saveFolder("SAVEDATA");
        c.make(stick);
        // Keeps only the findings about free names, picked out by their wording, so other findings
        // about the same stick cannot spoil the comparison.
        std::vector<std::string> aboutNames;
        for (const std::string& finding :
             formatted(quern::check::checkStick(stick.root(), BY_NAME))) {
            if (finding.find("will use") != std::string::npos ||
                finding.find("is taken on the stick") != std::string::npos) {
                aboutNames.push_back(finding);
            }
        }
        EXPECT_EQ(aboutNames, c.expected);
    }
}

TEST(CheckStick, NamesInAnotherLetterCaseAndFilesTheModuleCannotRead) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    // Both "savedata" and the link "SaveData" differ from SAVEDATA only in letter case; each must
    // be reported against SAVEDATA.
    stick.folder("PSP/savedata");
    // The link's target "SAVEDATA" is relative, so it resolves inside PSP, beside the link itself.
    ASSERT_EQ(::symlink("SAVEDATA", stick.path("PSP/SaveData").c_str()), 0);
    stick.saveFolder("SAVEDATA_0");
    stick.folder("PSP/SAVEDATA_0/XELQ20110315");
    // FIFOs stand in for both profile files. Opening a FIFO for reading blocks until a writer
    // appears, so the test only finishes if the check recognises them without reading them.
    ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA_0/XELQ20110315/profile.infos").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA_0/XELQ20110315/profile.bmp").c_str(), 0644), 0);
    const auto findings = formatted(quern::check::checkStick(stick.root(), BY_NAME));
    const std::string twin =
        " only in letter case: the console's FAT cannot hold both, the module sees only one, and "
        "a switch that needs either name is refused";
    EXPECT_THAT(findings, Contains("PSP/SaveData: problem: differs from PSP/SAVEDATA" + twin));
    EXPECT_THAT(findings, Contains("PSP/savedata: problem: differs from PSP/SAVEDATA" + twin));
    EXPECT_THAT(findings,
                Contains("PSP/SAVEDATA_0/XELQ20110315/profile.infos: problem: a FIFO (named pipe), "
                         "not a file: the module cannot read it; the defaults are used"));
    EXPECT_THAT(
        findings,
        Contains("PSP/SAVEDATA_0/XELQ20110315/profile.bmp: problem: a FIFO (named pipe), not "
                 "a file: the module cannot read it; a square of the box colour is shown"));
}

TEST(CheckStick, AHugeFileIsReadAsTheModuleReadsItNotWhole) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    // 3 GB each, almost all of it a hole: reading either whole would take the memory.
    const std::string settings = "PSP/SAVEDATA/XELQ20110315/profile.infos";
    const std::string picture = "PSP/SAVEDATA/XELQ20110315/profile.bmp";
    stick.file(settings, "name=Huge\n");
    stick.file(picture, "BM");
    // 3 << 30 is 3221225472 bytes, the size the picture's note must name.
    constexpr uintmax_t SIZE = uintmax_t{3} << 30;
    // resize_file fills the added length with zero bytes, so the settings file is "name=Huge\n"
    // followed by NUL bytes to the end.
    std::filesystem::resize_file(stick.path(settings), SIZE);
    std::filesystem::resize_file(stick.path(picture), SIZE);

    const auto findings = formatted(quern::check::checkStick(stick.root(), BY_NAME));
    // The second 100-byte block starts at byte 100 and is all NUL, so the unread bytes number
    // 3221225472 - 100 = 3221225372.
    EXPECT_THAT(
        findings,
        Contains(settings +
                 ":2: problem: a NUL byte starts a 100-byte block: the module stops reading "
                 "here, and the 3221225372 bytes from here on are never read"));
    EXPECT_THAT(findings,
                Contains(picture +
                         ": note: the file has 3221225472 bytes: the module reads only its header "
                         "and 40 rows of pixels, at most a few kilobytes"));
}

TEST(CheckStick, AStickWithoutActiveSaveDataOrWithoutPspFolder) {
    TempStick stick;
    // The empty stick has no PSP folder and the second root does not exist; both must be thrown
    // errors, not findings.
    EXPECT_THROW(quern::check::checkStick(stick.root(), BY_NAME), std::runtime_error);
    EXPECT_THROW(quern::check::checkStick(stick.path("missing"), BY_NAME), std::runtime_error);
    // With only SAVEDATA_1 present there is a PSP folder but no active one, and the missing
    // SAVEDATA must be the first finding.
    stick.saveFolder("SAVEDATA_1");
    EXPECT_EQ(formatted(quern::check::checkStick(stick.root(), BY_NAME))[0],
              "PSP/SAVEDATA: problem: no SAVEDATA folder: there is no active save data, and the "
              "module shows the defaults for it; a switch to any profile gives the stick one again "
              "(`quern switch --stick STICK PROFILE`, or the overlay)");
}

}  // namespace
