// What is inside a profile: each save's PARAM.SFO read as the console's save-data browser reads
// it (refused with a reason when it does not hold together), and the games `list` shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_runs.h"
#include "companion/check/check.h"
#include "companion/companion_commands.h"
#include "companion/saves/param_sfo.h"
#include "companion/saves/saves.h"
#include "param_sfo_file.h"
#include "temp_stick.h"

namespace {

using namespace quern;
using testing_support::paramSfo;
using testing_support::saveParamSfo;
using testing_support::TempStick;

std::string text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(ParamSfo, ReadsTheKeysTheBrowserShows) {
    const auto bytes =
        saveParamSfo("ULJM05500DATA00", "\xE3\x83\x91\xE3\x82\xBF\xE3\x83\x9D\xE3\x83\xB3",
                     "Chapter 3", "Level 12\nForest");
    // readParamSfo returns a variant: the parsed ParamSfo, or a std::string that gives the reason
    // it refused the bytes.
    const auto read = companion::readParamSfo(bytes);
    // The streamed message runs only when the assertion fails, and then the variant holds the
    // reason string, so std::get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<companion::ParamSfo>(read)) << std::get<std::string>(read);
    const auto& sfo = std::get<companion::ParamSfo>(read);
    EXPECT_EQ(sfo.text("TITLE"), "\xE3\x83\x91\xE3\x82\xBF\xE3\x83\x9D\xE3\x83\xB3");
    EXPECT_EQ(sfo.text("SAVEDATA_DETAIL"), "Level 12\nForest");
    // No argument to saveParamSfo sets PARENTAL_LEVEL, so this 1 comes from what the builder
    // always writes; values keeps numbers as uint32_t alternatives.
    EXPECT_EQ(std::get<uint32_t>(sfo.values.at("PARENTAL_LEVEL")), 1u);
    // text() gives a value only for text entries; for a numeric key it returns nullopt rather than
    // a formatted number.
    EXPECT_EQ(sfo.text("PARENTAL_LEVEL"), std::nullopt) << "a number is not a text";
}

// Each damage a hostile or broken file can hold, refused with its reason.
TEST(ParamSfo, RefusesWhatDoesNotHoldTogether) {
    // A valid file with one TITLE entry, so every offset in the layout comment below is fixed and
    // each case can damage exactly one field.
    const std::vector<uint8_t> good = paramSfo({{"TITLE", std::string("Game")}});
    // Overwrites bytes of a copy of `good` in place starting at `at`, so the file keeps its
    // 52-byte length. Only the field under test changes, and the refusal can be blamed on that
    // field.
    const auto spoiled = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> file = good;
        for (size_t i = 0; i < bytes.size(); ++i) {
            file[at + i] = bytes[i];
        }
        return file;
    };
    // Layout of `good`: header 0-19, one entry 20-35, keys at 36 ("TITLE\0" padded to 8), data
    // at 44 (5 bytes in 8).
    struct Case {
        // Names the case in the SCOPED_TRACE, so a failure says which damage was not refused.
        const char* what;
        // The whole file given to readParamSfo: either a damaged copy of `good` or a file built on
        // its own.
        std::vector<uint8_t> bytes;
        // A substring that must appear in the refusal; matching part of the text lets the rest of
        // the message change.
        const char* reason;
    };
    // Offsets are little-endian words of `good`. Writing 24 at offset 8 puts the key table inside
    // the entry at 20-35. Writing 9 at offset 24 gives a used length of 9 against the 8 bytes of
    // room at 28. Writing 40 at offset 20 points the key to 36+40=76, past the 52-byte file.
    const std::vector<Case> cases = {
        {"empty", {}, "fewer than the 20 of its header"},
        {"another format", spoiled(1, {'X'}), "signature"},
        {"more entries than the file holds", spoiled(16, {0xFF, 0xFF, 0xFF, 0x0F}),
         "entries run past the end"},
        {"the key table inside the entries", spoiled(8, {24, 0, 0, 0}), "inside its entries"},
        {"the data table past the end", spoiled(12, {0xFF, 0, 0, 0}), "past the end of the file"},
        {"a key outside the key table", spoiled(20, {40, 0}), "outside the key table"},
        {"a key not ended", spoiled(36, {'T', 'I', 'T', 'L', 'E', 'X', 'X', 'X'}), "not ended"},
        {"a value past the end", spoiled(32, {0xF0, 0xFF, 0xFF, 0xFF}), "runs past the end"},
        {"a value longer than its room", spoiled(24, {9, 0, 0, 0}), "runs past the end"},
        {"a room that wraps", spoiled(28, {0xFF, 0xFF, 0xFF, 0xFF}), "runs past the end"},
        {"an unknown kind", spoiled(22, {0x04, 0x08}), "unknown kind of value, 0x0804"},
        {"a number of 5 bytes", spoiled(22, {0x04, 0x04}), "a number of 5 bytes"},
        {"the same key twice", paramSfo({{"TITLE", std::string("A")}, {"TITLE", std::string("B")}}),
         "given twice"},
        {"far too large", std::vector<uint8_t>(companion::MAX_PARAM_SFO_BYTES + 1, 0),
         "far more than a save's"},
    };
    // ASSERT_TRUE returns from the whole test, so a case that is accepted stops the cases after it
    // from running.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = companion::readParamSfo(c.bytes);
        // "accepted" is shown only when readParamSfo parsed bytes that should have been refused.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << "accepted";
        EXPECT_NE(std::get<std::string>(read).find(c.reason), std::string::npos)
            << std::get<std::string>(read);
    }
}

// Three profiles: the active one with two saves of one game and one of another, a stored one
// with a broken save and a save without PARAM.SFO, and an empty one.
class SavesTest : public ::testing::Test {
  protected:
    // Profile folders carry their settings in XELQ20110315/profile.infos. SAVEDATA is the active
    // profile, SAVEDATA_1 a stored one, and SAVEDATA_2 holds nothing.
    void SetUp() override {
        stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos", "name=Wren\n");
        stick.file("PSP/SAVEDATA_1/XELQ20110315/profile.infos", "name=Moss\n");
        stick.folder("PSP/SAVEDATA_2");
        // Two saves that share the game code ULUS10391; list groups them into one game as "2
        // saves".
        game("SAVEDATA", "ULUS10391DATA00", "Monster Hunter", "Village", 3000);
        game("SAVEDATA", "ULUS10391DATA01", "Monster Hunter", "Hunt", 5000);
        game("SAVEDATA", "UCUS98711SAVE00", "Patapon", "Day 4", 100);
        stick.file("PSP/SAVEDATA/ARK_01234/FLASH0.ARK", "not a save");
        // A PARAM.SFO the reader cannot parse, next to real data, for the "PARAM.SFO is damaged"
        // problem.
        stick.file("PSP/SAVEDATA_1/NPJH50505DATA00/PARAM.SFO", "\x00PSF truncated");
        stick.file("PSP/SAVEDATA_1/NPJH50505DATA00/DATA.BIN", "data");
        // A save folder with data but no PARAM.SFO, reported as "no PARAM.SFO".
        stick.file("PSP/SAVEDATA_1/ULES00151SAVE/DATA.BIN", "no description");
    }

    void game(const std::string& profile, const std::string& folder, const std::string& title,
              const std::string& saveTitle, size_t dataBytes) {
        const std::string path = "PSP/" + profile + "/" + folder;
        stick.file(path + "/PARAM.SFO", text(saveParamSfo(folder, title, saveTitle, "")));
        stick.file(path + "/ICON0.PNG", "icon");
        stick.file(path + "/DATA.BIN", std::string(dataBytes, 'd'));
    }

    TempStick stick;
};

TEST_F(SavesTest, ListShowsEachProfilesGamesSavesAndSize) {
    std::ostringstream out;
    std::ostringstream err;
    // The first argument to listCommand is the stick root; with no second field, the text form is
    // printed.
    ASSERT_EQ(listCommand({stick.root()}, out, err), 0) << err.str();
    const std::string listed = out.str();
    EXPECT_NE(listed.find("    3 saves, 8.7 KB on the stick: Patapon (UCUS98711), Monster Hunter "
                          "(ULUS10391, 2 saves)\n"),
              std::string::npos)
        << listed;
    // The stored profile counts its two unreadable saves, not its settings folder.
    EXPECT_NE(listed.find("    2 saves, "), std::string::npos) << listed;
    // An empty profile still gets a line, with "no saves" and a size of 0 bytes.
    EXPECT_NE(listed.find("    no saves, 0 bytes on the stick\n"), std::string::npos) << listed;

    std::ostringstream json;
    // The `true` in the options asks for JSON on the same stream interface, parsed below.
    ASSERT_EQ(listCommand({stick.root(), true}, json, err), 0);
    const auto profiles = nlohmann::json::parse(json.str()).at("profiles");
    // Profile 0 is the active SAVEDATA, and its saves appear in the same order as the text line:
    // Patapon first, then the two Monster Hunter saves.
    const auto& saves = profiles.at(0).at("saves");
    ASSERT_EQ(saves.size(), 3u) << "the firmware's folder and the settings are not saves";
    EXPECT_EQ(saves.at(0).at("gameTitle"), "Patapon");
    EXPECT_EQ(saves.at(1).at("saveTitle"), "Village");
    EXPECT_EQ(saves.at(1).at("icon"), true);
    // A save's size is the sum of its files: 5000 data bytes, plus the PARAM.SFO built again with
    // the same arguments to get its length, plus 4 for "icon".
    EXPECT_EQ(
        saves.at(2).at("bytes").get<uint64_t>(),
        5000u + text(saveParamSfo("ULUS10391DATA01", "Monster Hunter", "Hunt", "")).size() + 4);
    // Profile 1 is SAVEDATA_1. Its saves come in folder order, so NPJH50505DATA00 comes before
    // ULES00151SAVE.
    const auto& broken = profiles.at(1).at("saves");
    EXPECT_NE(broken.at(0).at("problem").get<std::string>().find("PARAM.SFO is damaged"),
              std::string::npos);
    EXPECT_EQ(broken.at(1).at("problem"), "no PARAM.SFO");
}

TEST_F(SavesTest, CheckNamesTheSavesItCannotRead) {
    std::vector<std::string> notes;
    // checkStick reports on the whole stick. Keeping only findings under SAVEDATA_1 that are not
    // in the XELQ settings folder leaves just the two save notes.
    for (const check::Finding& finding : check::checkStick(stick.root())) {
        if (finding.file.find("SAVEDATA_1/") != std::string::npos &&
            finding.file.find("XELQ") == std::string::npos) {
            notes.push_back(check::format(finding));
        }
    }
    // Exactly two notes means the readable saves and the settings folder raise nothing.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("PSP/SAVEDATA_1/NPJH50505DATA00: note: the console's save-data browser "
                            "cannot show this save: PARAM.SFO is damaged"),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[1].find("ULES00151SAVE: note: the console's save-data browser cannot show "
                            "this save: no PARAM.SFO"),
              std::string::npos)
        << notes[1];
}

}  // namespace

namespace {

// A PARAM.SFO that is no such file (a FIFO, a huge sparse file) is named for what it is and
// never read whole, nor waited on.
TEST(SavesOnAHostileStick, ADescriptionThatIsNoFileIsNamedNotRead) {
    // Each TempStick is a fresh folder tree, so no files from other tests are present.
    TempStick stick;
    stick.file("PSP/SAVEDATA/HUGE00001DATA/DATA.BIN", "data");
    // The DATA.BIN is emptied so that only PARAM.SFO is unusual in this save.
    std::filesystem::resize_file(stick.path("PSP/SAVEDATA/HUGE00001DATA/DATA.BIN"), 0);
    stick.file("PSP/SAVEDATA/HUGE00001DATA/PARAM.SFO", "");
    // A sparse file of 1<<30 = 1073741824 bytes. The reader must judge it by its size and refuse
    // it before reading any of it.
    std::filesystem::resize_file(stick.path("PSP/SAVEDATA/HUGE00001DATA/PARAM.SFO"), 1ull << 30);
    stick.folder("PSP/SAVEDATA/PIPE00001DATA");
    // Opening a FIFO for reading waits for a writer. The test only finishes if readSaves looks at
    // the file type first and never opens it.
    ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA/PIPE00001DATA/PARAM.SFO").c_str(), 0644), 0);
    const sim::MemoryStick memoryStick(stick.root());
    // Saves come back in folder order, HUGE00001DATA before PIPE00001DATA, which is why saves[0]
    // and saves[1] are checked in that order.
    const auto saves = companion::readSaves(memoryStick, "SAVEDATA").saves;
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_NE(saves[0].problem.find("1073741824 bytes, more than the 64 KiB a PARAM.SFO may have"),
              std::string::npos)
        << saves[0].problem;
    EXPECT_NE(saves[1].problem.find("a FIFO (named pipe), not a file or folder"), std::string::npos)
        << saves[1].problem;
}

using Result = testing_support::CommandResult;
using testing_support::runQuern;

// A profile is chosen by its name as the overlay shows it, in any letter case, and two profiles
// are never given one name without a word.
TEST(ChoosingProfiles, ByTheNameAsShownInAnyLetterCase) {
    TempStick stick;
    // SAVEDATA is entry 0. The two `new` calls below make SAVEDATA_0 (entry 1) and SAVEDATA_1
    // (entry 2), which is why target "2" resolves to SAVEDATA_1.
    stick.saveFolder("SAVEDATA", "name=Wren\n");
    const std::string root = stick.root().string();
    // runQuern runs the command-line tool with the given arguments and returns its status and its
    // out and err text.
    ASSERT_EQ(runQuern({"new", "--stick", root, "Chlo\xC3\xA9"}).status, 0);  // Chloé
    ASSERT_EQ(runQuern({"new", "--stick", root, "Ben"}).status, 0);

    struct Case {
        std::string target;
        std::string folder;  // empty: refused
    };
    // Names match without regard to letter case, including a non-ASCII é/É pair. They do not match
    // without the accent ("Chloe"), and a longer name that starts with the same letters
    // ("Benjamin") does not match either.
    const std::vector<Case> cases = {
        {"Chlo\xC3\xA9", "SAVEDATA_0"},
        {"chlo\xC3\xA9", "SAVEDATA_0"},
        {"CHLO\xC3\x89", "SAVEDATA_0"},
        {"ben", "SAVEDATA_1"},
        {"BEN", "SAVEDATA_1"},
        {"savedata_1", "SAVEDATA_1"},
        {"2", "SAVEDATA_1"},
        {"Chloe", ""},
        {"Benjamin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // With --dry-run, switch only prints its plan, so one stick serves every case.
        const Result switched = runQuern({"switch", "--stick", root, c.target, "--dry-run"});
        if (c.folder.empty()) {
            EXPECT_EQ(switched.status, 1);
            EXPECT_NE(switched.err.find("no listed profile is called"), std::string::npos);
        } else {
            EXPECT_EQ(switched.status, 0) << switched.err;
            // The plan names the chosen folder followed by its quoted profile name, and this text
            // pins that format.
            EXPECT_NE(switched.out.find(", " + c.folder + " (\""), std::string::npos)
                << switched.out;
        }
    }

    // A second "ben" is refused, said by check when made by hand, and taken with --force.
    const Result twin = runQuern({"new", "--stick", root, "bEn"});
    // A duplicate name differing only in case exits with 2, which differs from the 1 given for an
    // unknown profile.
    EXPECT_EQ(twin.status, 2);
    EXPECT_NE(twin.err.find("SAVEDATA_1 (entry"), std::string::npos) << twin.err;
    // --force makes SAVEDATA_2 with the duplicate name; the edit below changes that same folder.
    ASSERT_EQ(runQuern({"new", "--stick", root, "bEn", "--force"}).status, 0);
    const Result checked = runQuern({"check", "--stick", root});
    // check exits with 1 when it finds a problem such as two profiles sharing a name.
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("problem: the name \"bEn\" is also the name of SAVEDATA_1"),
              std::string::npos)
        << checked.out;
    // With two profiles called "ben", resolving by name refuses rather than picking one.
    const Result ambiguous = runQuern({"switch", "--stick", root, "ben", "--dry-run"});
    EXPECT_NE(ambiguous.err.find("more than one profile is called \"ben\""), std::string::npos)
        << ambiguous.err;

    // An edit names the profile and says what changed, old and new.
    const Result edited =
        runQuern({"edit", "--stick", root, "SAVEDATA_2", "--name", "Bea", "--box", "00ff00"});
    // The box colour given as lowercase 00ff00 is reported in uppercase with a '#', and its old
    // value is the default #FFFFFF.
    EXPECT_EQ(edited.status, 0) << edited.err;
    EXPECT_NE(edited.out.find("Changed SAVEDATA_2 (\"bEn\", entry "), std::string::npos)
        << edited.out;
    EXPECT_NE(edited.out.find("name \"bEn\" -> \"Bea\"; box #FFFFFF -> #00FF00."),
              std::string::npos)
        << edited.out;

    // --yes carries out the switch; the report names the folder the profile was chosen by and its
    // name.
    const Result shown = runQuern({"switch", "--stick", root, "chlo\xC3\xA9", "--yes"});
    EXPECT_NE(shown.out.find("SAVEDATA_0 is now the active save data (\"Chlo\xC3\xA9\")"),
              std::string::npos)
        << shown.out;
}

}  // namespace
