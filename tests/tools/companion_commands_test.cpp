// The companion's commands as a person runs them: their words, exit statuses, and what they
// leave on the stick and on disk.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "companion_commands.h"
#include "image_io.h"
#include "temp_stick.h"

namespace {

using namespace quern;
using testing_support::TempStick;

struct Result {
    int status;
    std::string out;
    std::string err;
};

template <typename Command>
Result run(Command&& command, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = command(in, out, err);
    return {status, out.str(), err.str()};
}

class CompanionCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stick.saveFolder("SAVEDATA", "name=Main\n");
        stick.saveFolder("SAVEDATA_0", "name=Second\n");
    }
    TempStick stick;
};

TEST_F(CompanionCommandTest, SwitchAsksShowsTheRenamesAndReportsWhatHappened) {
    const auto before = stick.snapshot();
    const SwitchOptions options{stick.root(), "Second"};

    const Result dry = run([&](auto& in, auto& out, auto& err) {
        SwitchOptions o = options;
        o.dryRun = true;
        return switchCommand(o, in, out, err);
    });
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out,
              "Switching to entry 1, SAVEDATA_0. The module renames:\n"
              "  1. PSP/SAVEDATA -> PSP/SAVEDATA_1\n"
              "  2. PSP/SAVEDATA_0 -> PSP/SAVEDATA\n"
              "Dry run: nothing renamed.\n");
    EXPECT_EQ(stick.snapshot(), before);

    const Result declined =
        run([&](auto& in, auto& out, auto& err) { return switchCommand(options, in, out, err); },
            "n\n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_NE(declined.out.find("Rename? [y/N] Nothing renamed.\n"), std::string::npos);
    EXPECT_EQ(stick.snapshot(), before);

    const Result done =
        run([&](auto& in, auto& out, auto& err) { return switchCommand(options, in, out, err); },
            "y\n");
    EXPECT_EQ(done.status, 0);
    EXPECT_NE(done.out.find("  PSP/SAVEDATA -> PSP/SAVEDATA_1: done\n"
                            "  PSP/SAVEDATA_0 -> PSP/SAVEDATA: done\n"
                            "SAVEDATA_0 is now the active save data (\"Second\").\n"),
              std::string::npos)
        << done.out;
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA_0");
}

TEST(CompanionOutcome, AHalfSwitchIsNeverReportedAsDone) {
    const companion::SwitchPlan plan{1, "SAVEDATA_0", {}, {}, std::nullopt};
    const std::vector<companion::Rename> renames = {{"PSP/SAVEDATA", "PSP/SAVEDATA_1", 0},
                                                    {"PSP/SAVEDATA_0", "PSP/SAVEDATA", -5}};
    struct Case {
        companion::SwitchOutcome outcome;
        std::string expected;
    };
    companion::SwitchOutcome undone;
    undone.renames = renames;
    undone.undo = companion::Rename{"PSP/SAVEDATA_1", "PSP/SAVEDATA", 0};
    undone.activeName = "Main";
    undone.unchanged = true;
    companion::SwitchOutcome half = undone;
    half.undo->result = -5;
    half.unchanged = false;
    half.recordKept = true;
    const Case cases[] = {
        {undone,
         "  the second rename failed, so the module took the first back: PSP/SAVEDATA_1 -> "
         "PSP/SAVEDATA: done\n"
         "Nothing changed: the stick is as it was, and \"Main\" is still active.\n"},
        {half,
         "The switch is half done: the former active save data is now PSP/SAVEDATA_1 and no "
         "folder is called SAVEDATA. Run `quern switch --repair` to put it right"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        describeOutcome(plan, c.outcome, "/media/stick", out);
        EXPECT_NE(out.str().find(c.expected), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("is now the active"), std::string::npos);
    }
}

TEST_F(CompanionCommandTest, ListAndCheckAnswerWithTheirExitStatus) {
    const Result listed = run([&](auto&, auto& out, auto& err) {
        return listCommand({stick.root(), true}, out, err);
    });
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("\"name\": \"Second\""), std::string::npos);

    const Result clean =
        run([&](auto&, auto& out, auto& err) { return checkCommand(stick.root(), out, err); });
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find("Nothing wrong"), std::string::npos);

    stick.file("PSP/SAVEDATA_0/XELQ20110315/profile.infos", "Name=Second\n");
    const Result wrong =
        run([&](auto&, auto& out, auto& err) { return checkCommand(stick.root(), out, err); });
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find(
                  "PSP/SAVEDATA_0/XELQ20110315/profile.infos:1: problem: unknown key \"Name\""),
              std::string::npos);

    for (const auto& folder : {stick.path("missing"), stick.path("PSP")}) {
        const Result bad =
            run([&](auto&, auto& out, auto& err) { return checkCommand(folder, out, err); });
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find(folder.string()), std::string::npos)
            << "the message names the folder: " << bad.err;
        const Result badList = run([&](auto&, auto& out, auto& err) {
            return listCommand({folder, false}, out, err);
        });
        EXPECT_EQ(badList.status, 1);
    }
}

TEST_F(CompanionCommandTest, PreviewDrawsTheOverlayAsTheModuleDoes) {
    stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos",
               "name=Main\ngui-x=10\ngui-y=20\ncolor-box=FF0000\n");
    const Image background(480, 272, rgba(0, 0, 255));
    writePng(stick.path("bg.png"), background);
    PreviewOptions options{stick.root(), "0", stick.path("bg.png"), stick.path("preview.png"), 2};
    const Result preview =
        run([&](auto&, auto& out, auto& err) { return previewCommand(options, out, err); });
    ASSERT_EQ(preview.status, 0) << preview.err;
    const Image picture = readImage(stick.path("preview.png"));
    ASSERT_EQ(picture.width, 960);
    ASSERT_EQ(picture.height, 544);
    EXPECT_EQ(picture.at(0, 0), rgba(0, 0, 255)) << "the background";
    EXPECT_EQ(picture.at(2 * 10, 2 * 60), rgba(0, 0, 0))
        << "the box's border at (10, 60), in entry 0's border colour";
    EXPECT_EQ(picture.at(2 * 11, 2 * 61), rgba(255, 0, 0)) << "the box's fill";
    EXPECT_EQ(picture.at(2 * 53, 2 * 20), rgba(0, 0, 0))
        << "the picture's frame: no picture, framed box colour";
    EXPECT_EQ(picture.at(2 * 54, 2 * 21), rgba(255, 0, 0));

    options.selection = "7";
    const Result missing =
        run([&](auto&, auto& out, auto& err) { return previewCommand(options, out, err); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("entry 7"), std::string::npos);
}

TEST(PictureCommand, MakesAPictureTheModulesReaderAcceptsAndNeverOverwritesUnasked) {
    TempStick folder;
    Image wide(80, 40, rgba(255, 0, 0));
    for (int y = 0; y < 40; ++y) {
        for (int x = 40; x < 80; ++x) {
            wide.at(x, y) = rgba(0, 255, 0);
        }
    }
    writePng(folder.path("wide.png"), wide);
    PictureOptions options{folder.path("wide.png"), folder.path("profile.bmp")};

    const Result made =
        run([&](auto&, auto& out, auto& err) { return pictureCommand(options, out, err); });
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("the module's reader accepts it"), std::string::npos);
    const Image cropped = readImage(folder.path("profile.bmp"));
    EXPECT_EQ(cropped.width, 40);
    EXPECT_EQ(cropped.at(2, 20), rgba(255, 0, 0)) << "cropped to the middle: red on the left";
    EXPECT_EQ(cropped.at(37, 20), rgba(0, 255, 0)) << "green on the right";

    const auto bytesBefore = folder.read("profile.bmp");
    options.fit = PictureFit::Pad;
    options.padColor = "0000FF";
    const Result refused =
        run([&](auto&, auto& out, auto& err) { return pictureCommand(options, out, err); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("exists already"), std::string::npos);
    EXPECT_EQ(folder.read("profile.bmp"), bytesBefore);

    options.force = true;
    const Result padded =
        run([&](auto&, auto& out, auto& err) { return pictureCommand(options, out, err); });
    ASSERT_EQ(padded.status, 0) << padded.err;
    const Image whole = readImage(folder.path("profile.bmp"));
    EXPECT_EQ(whole.at(20, 2), rgba(0, 0, 255)) << "padded above";
    EXPECT_EQ(whole.at(2, 20), rgba(255, 0, 0));
    EXPECT_EQ(whole.at(37, 20), rgba(0, 255, 0));
    EXPECT_FALSE(folder.exists(".profile.bmp.quern-new"));

    const Result unreadable = run([&](auto&, auto& out, auto& err) {
        return pictureCommand({folder.path("missing.png"), folder.path("other.bmp")}, out, err);
    });
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("missing.png"), std::string::npos);
    EXPECT_FALSE(folder.exists("other.bmp"));
}

TEST(FontSheetCommand, DrawsEveryGlyphWithTheModulesDrawText) {
    TempStick folder;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(fontSheetCommand(folder.path("sheet.png"), 1, out, err), 0) << err.str();
    const Image sheet = readImage(folder.path("sheet.png"));
    EXPECT_EQ(sheet.width, 170);
    // Glyph 0xDB, the full block, fills its cell: row D, column B.
    const int left = 10 + 0xB * 10;
    const int top = 10 + 0xD * 10;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(sheet.at(left + x, top + y), rgba(255, 255, 255)) << x << "," << y;
        }
    }
}

}  // namespace
