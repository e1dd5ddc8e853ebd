// The companion's commands as a person runs them: their words, exit statuses, and what they
// leave on the stick and on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "command_runs.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "companion/companion_commands.h"
#include "temp_stick.h"

namespace {

using namespace quern;
using testing_support::TempStick;

using Result = testing_support::CommandResult;
using testing_support::runCommand;

// Status 0 when `error` is empty; otherwise status 1 with `error` among the error stream's words.
void expectRefusal(const Result& result, const std::string& error) {
    // The error stream is printed only with the status-0 check, so an unexpected refusal shows its
    // own reason in the test log.
    if (error.empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
    } else {
        // Only status 1 is checked here. The status 2 that checkCommand gives for a bad folder is
        // asserted directly in its own test, not through this helper.
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
    }
}

// Each test starts with two save folders: SAVEDATA named "Main" and SAVEDATA_0 named "Second". The
// active folder is entry 0 and SAVEDATA_0 is entry 1, as the switch output below reports.
class CompanionCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stick.saveFolder("SAVEDATA", "name=Main\n");
        stick.saveFolder("SAVEDATA_0", "name=Second\n");
    }
    // The stick lives as long as the test, so each command in one test sees what the earlier ones
    // left.
    TempStick stick;
};

// The same switch runs three ways on one stick: dry run, declined, accepted. The first two must
// leave the snapshot unchanged, so the third starts from the original layout.
TEST_F(CompanionCommandTest, SwitchAsksShowsTheRenamesAndReportsWhatHappened) {
    const auto before = stick.snapshot();
    // The target is chosen by its name "Second". The output reports it as entry 1, folder
    // SAVEDATA_0.
    const SwitchOptions options{stick.root(), "Second"};

    const Result dry = runCommand([&](auto& in, auto& out, auto& err) {
        // This is a copy, so dryRun stays off in the shared options that the two later runs use.
        SwitchOptions o = options;
        o.dryRun = true;
        return switchCommand(o, in, out, err);
    });
    EXPECT_EQ(dry.status, 0);
    // The plan has a fixed order. The active folder first moves aside to SAVEDATA_1, a name not in
    // use, and only then does the chosen folder take the name SAVEDATA.
    EXPECT_EQ(dry.out,
              "Switching to entry 1, SAVEDATA_0 (\"Second\"). The module renames:\n"
              "  1. PSP/SAVEDATA -> PSP/SAVEDATA_1\n"
              "  2. PSP/SAVEDATA_0 -> PSP/SAVEDATA\n"
              "Dry run: nothing renamed.\n");
    EXPECT_EQ(stick.snapshot(), before);

    // The text given to runCommand is what the command reads as the answer to its prompt.
    const Result declined = runCommand(
        [&](auto& in, auto& out, auto& err) { return switchCommand(options, in, out, err); },
        "n\n");
    // Declining gives status 1, not 0. The prompt is the only text on the error stream, so the
    // standard output carries no question.
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(declined.err, "Rename? [y/N] ") << "the question goes to the error stream";
    EXPECT_NE(declined.out.find("Nothing renamed.\n"), std::string::npos);
    EXPECT_EQ(stick.snapshot(), before);

    const Result done = runCommand(
        [&](auto& in, auto& out, auto& err) { return switchCommand(options, in, out, err); },
        "y\n");
    // With "y" both renames run in the planned order, and each is reported with "done" before the
    // closing success line.
    EXPECT_EQ(done.status, 0);
    EXPECT_NE(done.out.find("  PSP/SAVEDATA -> PSP/SAVEDATA_1: done\n"
                            "  PSP/SAVEDATA_0 -> PSP/SAVEDATA: done\n"
                            "SAVEDATA_0 is now the active save data (\"Second\").\n"),
              std::string::npos)
        << done.out;
    // The file's content names the folder it was created in, so this shows that the folder itself
    // moved, not just the listing.
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA_0");
}

// The outcomes are built by hand, with no stick, to check describeOutcome's wording when the
// second rename fails. In one case the first rename is taken back; in the other, the undo fails
// too.
TEST(CompanionOutcome, AHalfSwitchIsNeverReportedAsDone) {
    // The plan names entry 1, folder SAVEDATA_0, with the remaining fields empty or unset, since
    // only the outcome's wording is checked.
    const companion::SwitchPlan plan{1, "SAVEDATA_0", {}, {}, std::nullopt};
    // The third field is each rename's result: 0 for the first and a negative value for the
    // second, so the switch stopped after moving the active folder aside.
    const std::vector<companion::Rename> renames = {{"PSP/SAVEDATA", "PSP/SAVEDATA_1", 0},
                                                    {"PSP/SAVEDATA_0", "PSP/SAVEDATA", -5}};
    struct Case {
        companion::SwitchOutcome outcome;
        std::string expected;
    };
    companion::SwitchOutcome undone;
    undone.renames = renames;
    // The undo reverses the first rename, SAVEDATA_1 back to SAVEDATA, with result 0, which the
    // expected text reports as "done". With unchanged set, the message says nothing changed.
    undone.undo = companion::Rename{"PSP/SAVEDATA_1", "PSP/SAVEDATA", 0};
    undone.activeName = "Main";
    undone.unchanged = true;
    // This is a copy of the first outcome in which the undo fails as well. Unchanged is cleared
    // and recordKept set, and the expected text turns this into the half-done warning with the
    // repair command.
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
    // Each case must contain its own text and must never contain the success phrase "is now the
    // active".
    for (const Case& c : cases) {
        std::ostringstream out;
        describeOutcome(plan, c.outcome, "/media/stick", out);
        EXPECT_NE(out.str().find(c.expected), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("is now the active"), std::string::npos);
    }
}

// List gives 0 on success and 1 on a bad root. Check gives 0 when nothing is wrong, 1 when it
// finds a problem, and 2 when the given folder is missing or is not a stick root.
TEST_F(CompanionCommandTest, ListAndCheckAnswerWithTheirExitStatus) {
    const Result listed = runCommand([&](auto&, auto& out, auto& err) {
        // The true flag selects the JSON listing, which is why the name appears as a quoted key
        // and value.
        return listCommand({stick.root(), true}, out, err);
    });
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("\"name\": \"Second\""), std::string::npos);

    const Result clean = runCommand(
        [&](auto&, auto& out, auto& err) { return checkCommand({stick.root()}, out, err); });
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find("Nothing wrong"), std::string::npos);

    // This rewrites the stored profile's settings with the key capitalised. Check reports it as
    // path:line relative to the stick, labelled "problem", with status 1.
    stick.file("PSP/SAVEDATA_0/XELQ20110315/profile.infos", "Name=Second\n");
    const Result wrong = runCommand(
        [&](auto&, auto& out, auto& err) { return checkCommand({stick.root()}, out, err); });
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find(
                  "PSP/SAVEDATA_0/XELQ20110315/profile.infos:1: problem: unknown key \"Name\""),
              std::string::npos);

    // Two bad roots: a folder that does not exist, and the PSP folder itself passed as if it were
    // the root. Both are refused, and the message names the folder given.
    for (const auto& folder : {stick.path("missing"), stick.path("PSP")}) {
        const Result bad = runCommand(
            [&](auto&, auto& out, auto& err) { return checkCommand({folder}, out, err); });
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find(folder.string()), std::string::npos)
            << "the message names the folder: " << bad.err;
        const Result badList = runCommand([&](auto&, auto& out, auto& err) {
            return listCommand({folder, false}, out, err);
        });
        // List has no separate status for a bad root: it returns 1 where check returns 2.
        EXPECT_EQ(badList.status, 1);
    }
}

// Names are any bytes: UTF-8 typed on a PC, the font's own codes, or a folder name that is not
// UTF-8 at all. Each is shown as the console draws it, and JSON never fails on one.
TEST_F(CompanionCommandTest, NamesAreShownAsTheConsoleDrawsThemAndNeverStopTheJson) {
    // Three extra profiles, one for each kind of name in the comment above, in the same order.
    stick.saveFolder("SAVEDATA_1", "name=Zo\xC3\xAB \xE2\x9C\x93\n");
    stick.saveFolder("SAVEDATA_2", "name=Zo\x89\xFF\xFE\n");
    stick.saveFolder("SAVEDATA_\xFF\xFE", "name=Odd\n");

    const Result json = runCommand([&](auto&, auto& out, auto& err) {
        return listCommand({stick.root(), true}, out, err);
    });
    ASSERT_EQ(json.status, 0) << json.err;
    // parse throws on malformed JSON, so reaching the loop already shows that no name broke the
    // output.
    const auto listed = nlohmann::json::parse(json.out);
    // Entries are keyed by folder, so the checks do not depend on listing order. Each entry gives
    // the name as the console draws it and, in a separate field, its raw bytes.
    std::map<std::string, std::pair<std::string, std::string>> byFolder;
    for (const auto& entry : listed.at("profiles")) {
        byFolder[entry.at("folder")] = {entry.at("name"), entry.at("nameBytes")};
    }
    EXPECT_EQ(byFolder["SAVEDATA_1"].first, "Zo\xF0\x9F\xAE\x82\xC2\xBD \xCE\x93\xC2\xA3\xC3\xB4")
        << "each byte of the UTF-8 text is a glyph of its own";
    // The drawn name differs from the stored text, but nameBytes keeps the bytes exactly as
    // written in the settings file.
    EXPECT_EQ(byFolder["SAVEDATA_1"].second, "5A6FC3AB20E29C93");
    EXPECT_EQ(byFolder["SAVEDATA_2"].first, "Zo\xC3\xAB \xE2\x96\xA0") << "Zoë ■, blank 0xFF";
    // The folder key was itself made valid by substitution, so the lookup uses the replaced form
    // of the two bytes.
    EXPECT_EQ(byFolder["SAVEDATA_\xEF\xBF\xBD\xEF\xBF\xBD"].first, "Odd")
        << "a folder name that is not UTF-8 is shown with replacement characters";

    // The false flag gives the plain-text listing. It shows the same drawn name after the folder,
    // separated by two spaces and in quotes.
    const Result text = runCommand([&](auto&, auto& out, auto& err) {
        return listCommand({stick.root(), false}, out, err);
    });
    EXPECT_NE(text.out.find("SAVEDATA_1  \"Zo\xF0\x9F\xAE\x82\xC2\xBD \xCE\x93\xC2\xA3\xC3\xB4\""),
              std::string::npos)
        << text.out;
}

TEST_F(CompanionCommandTest, PreviewDrawsTheOverlayAsTheModuleDoes) {
    // Entry 0 places the overlay at gui-x 10, gui-y 20 and colours the box red. The options' scale
    // of 2 doubles everything, so the 480 x 272 background comes out at 960 x 544.
    stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos",
               "name=Main\ngui-x=10\ngui-y=20\ncolor-box=FF0000\n");
    const Image background(480, 272, rgba(0, 0, 255));
    writePng(stick.path("bg.png"), background);
    // The fields are the stick root, selection "0", background, output path and scale.
    PreviewOptions options{stick.root(), "0", stick.path("bg.png"), stick.path("preview.png"), 2};
    const Result preview =
        runCommand([&](auto&, auto& out, auto& err) { return previewCommand(options, out, err); });
    ASSERT_EQ(preview.status, 0) << preview.err;
    const Image picture = readImage(stick.path("preview.png"));
    ASSERT_EQ(picture.width, 960);
    ASSERT_EQ(picture.height, 544);
    EXPECT_EQ(picture.at(0, 0), rgba(0, 0, 255)) << "the background";
    // Test coordinates are in 480 x 272 units multiplied by the scale. The box's border is at (10,
    // 60), 40 below gui-y, and one pixel in, at (11, 61), the fill is red.
    EXPECT_EQ(picture.at(2 * 10, 2 * 60), rgba(0, 0, 0))
        << "the box's border at (10, 60), in entry 0's border colour";
    EXPECT_EQ(picture.at(2 * 11, 2 * 61), rgba(255, 0, 0)) << "the box's fill";
    // The picture's frame starts at (53, 20), 43 right of gui-x at gui-y. With no profile.bmp, one
    // pixel inside is red, the box colour.
    EXPECT_EQ(picture.at(2 * 53, 2 * 20), rgba(0, 0, 0))
        << "the picture's frame: no picture, framed box colour";
    EXPECT_EQ(picture.at(2 * 54, 2 * 21), rgba(255, 0, 0));

    // Only the selection and output change. A fresh output path keeps the refusal from being about
    // an existing file, so the failure can only come from entry 7, which does not exist.
    options.selection = "7";
    options.output = stick.path("other.png");
    const Result missing =
        runCommand([&](auto&, auto& out, auto& err) { return previewCommand(options, out, err); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("entry 7"), std::string::npos);
}

TEST(PictureCommand, MakesAPictureTheModulesReaderAcceptsAndNeverOverwritesUnasked) {
    TempStick folder;
    // The image is 80 x 40, left half red and right half green. A middle crop to 40 x 40 takes x
    // 20..59, so cropped x 0..19 is red and x 20..39 is green.
    Image wide(80, 40, rgba(255, 0, 0));
    for (int y = 0; y < 40; ++y) {
        for (int x = 40; x < 80; ++x) {
            wide.at(x, y) = rgba(0, 255, 0);
        }
    }
    writePng(folder.path("wide.png"), wide);
    // No fit is set here, and the result shows this default crops rather than pads.
    PictureOptions options{folder.path("wide.png"), folder.path("profile.bmp")};

    const Result made =
        runCommand([&](auto&, auto& out, auto& err) { return pictureCommand(options, out, err); });
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("the module's reader accepts it"), std::string::npos);
    const Image cropped = readImage(folder.path("profile.bmp"));
    EXPECT_EQ(cropped.width, 40);
    EXPECT_EQ(cropped.at(2, 20), rgba(255, 0, 0)) << "cropped to the middle: red on the left";
    EXPECT_EQ(cropped.at(37, 20), rgba(0, 255, 0)) << "green on the right";

    // The bytes are kept to show that a refused run leaves the existing file untouched, byte for
    // byte.
    const auto bytesBefore = folder.read("profile.bmp");
    // Pad keeps the whole picture and fills the rest with padColor. Blue is at (20, 2) above it,
    // while red and green still sit left and right.
    options.fit = PictureFit::Pad;
    options.padColor = "0000FF";
    const Result refused =
        runCommand([&](auto&, auto& out, auto& err) { return pictureCommand(options, out, err); });
    // Changing the options does not matter: without force, an existing output is refused with
    // status 1.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("exists already"), std::string::npos);
    EXPECT_EQ(folder.read("profile.bmp"), bytesBefore);

    // With force the file is replaced, and afterwards no temporary file named after it is left
    // beside it.
    options.force = true;
    const Result padded =
        runCommand([&](auto&, auto& out, auto& err) { return pictureCommand(options, out, err); });
    ASSERT_EQ(padded.status, 0) << padded.err;
    const Image whole = readImage(folder.path("profile.bmp"));
    EXPECT_EQ(whole.at(20, 2), rgba(0, 0, 255)) << "padded above";
    EXPECT_EQ(whole.at(2, 20), rgba(255, 0, 0));
    EXPECT_EQ(whole.at(37, 20), rgba(0, 255, 0));
    EXPECT_FALSE(folder.exists(".profile.bmp.quern-new"));

    // An input that cannot be read fails with status 1, names the input, and creates no output at
    // all.
    const Result unreadable = runCommand([&](auto&, auto& out, auto& err) {
        return pictureCommand({folder.path("missing.png"), folder.path("other.bmp")}, out, err);
    });
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("missing.png"), std::string::npos);
    EXPECT_FALSE(folder.exists("other.bmp"));
}

// Runs `command` in a child process that may write files of at most `limit` bytes, as on a disk
// that fills up; gives its exit status.
template <typename Command>
int runWithFileSizeLimit(rlim_t limit, Command&& command) {
    // The limit is set only in the forked child, so the test process itself keeps writing
    // normally. The child's output streams are discarded.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        // The soft and hard limits are equal, so the child cannot raise its own limit again.
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::ostringstream out;
        std::ostringstream err;
        ::_exit(command(out, err));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which matches none of the statuses the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every name in a folder, to see that no temporary file was left.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The names are sorted so that comparing with an expected list does not depend on directory
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFiles, WrittenBesideTheTargetNeverThroughALinkAndNeverHalfDone) {
    TempStick folder;
    TempStick outside;
    // This file lies outside the output folder. Any write through a link would change its content,
    // which is checked after all the cases.
    outside.file("victim.txt", "someone's file");
    writePng(folder.path("in.png"), Image(8, 8, rgba(255, 0, 0)));
    const std::filesystem::path victim = outside.path("victim.txt");
    // A link planted where the temporary file used to go, and one in place of the target.
    ASSERT_EQ(::symlink(victim.c_str(), folder.path(".profile.bmp.quern-new").c_str()), 0);
    // Here the target itself is a link. It must be refused without force, and again with force at
    // the end of the test.
    ASSERT_EQ(::symlink(victim.c_str(), folder.path("linked.bmp").c_str()), 0);
    // The output "adir" is a folder, refused even with force. old.png is a plain file that preview
    // and font sheet must not replace without force.
    folder.folder("adir");
    folder.file("old.png", "an older file");

    struct OutputCase {
        const char* label;
        std::function<int(std::ostream&, std::ostream&)> command;
        std::string error;  // empty: the command succeeds
    };
    PictureOptions picture{folder.path("in.png"), folder.path("profile.bmp")};
    PictureOptions intoLink = picture;
    intoLink.output = folder.path("linked.bmp");
    PictureOptions intoFolder = picture;
    intoFolder.output = folder.path("adir");
    intoFolder.force = true;
    // No background, output old.png, scale 1. Force stays off, so the existing file must stop the
    // command.
    PreviewOptions preview{folder.root(), "0", std::nullopt, folder.path("old.png"), 1};
    // This gives the preview an entry 0 to draw, so its only reason to fail is the existing
    // output.
    folder.saveFolder("SAVEDATA");
    const std::vector<OutputCase> cases = {
        {"picture past a planted link",
         [&](auto& out, auto& err) { return pictureCommand(picture, out, err); }, ""},
        {"picture onto a link, without --force",
         [&](auto& out, auto& err) { return pictureCommand(intoLink, out, err); },
         "linked.bmp: is a symbolic link, which is never replaced or written through"},
        {"picture onto a folder, with --force",
         [&](auto& out, auto& err) { return pictureCommand(intoFolder, out, err); },
         "adir: is a folder; give a file name"},
        {"preview onto a file, without --force",
         [&](auto& out, auto& err) { return previewCommand(preview, out, err); },
         "old.png exists already; --force replaces it"},
        {"font sheet onto a file, without --force",
         [&](auto& out, auto& err) {
             return fontSheetCommand({folder.path("old.png"), 1, false}, out, err);
         },
         "old.png exists already; --force replaces it"},
    };
    for (const OutputCase& c : cases) {
        // SCOPED_TRACE adds the case's label to every failure raised inside the loop.
        SCOPED_TRACE(c.label);
        expectRefusal(runCommand([&](auto&, auto& out, auto& err) { return c.command(out, err); }),
                      c.error);
    }
    EXPECT_EQ(outside.read("victim.txt"), "someone's file");
    EXPECT_EQ(folder.read("old.png"), "an older file");
    // Only the first case wrote anything: profile.bmp is 40 wide although in.png is 8 x 8.
    EXPECT_EQ(readImage(folder.path("profile.bmp")).width, 40);
    // The planted link is still present, no other temporary file was left, and the outside file
    // kept its content.
    EXPECT_EQ(namesIn(folder.root()),
              (std::vector<std::string>{".profile.bmp.quern-new", "PSP", "adir", "in.png",
                                        "linked.bmp", "old.png", "profile.bmp"}));

    // --force replaces regular files only: the link stays, and so does what it points to.
    intoLink.force = true;
    // Even with force, the link is refused with status 1 and stays a link.
    EXPECT_EQ(runCommand([&](auto&, auto& out, auto& err) {
                  return pictureCommand(intoLink, out, err);
              }).status,
              1);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path("linked.bmp")));
    EXPECT_EQ(outside.read("victim.txt"), "someone's file");
}

// A device is written to as it is, never replaced; a FIFO is refused, never waited on.
TEST(OutputFiles, DevicesAreWrittenToAndNothingButARegularFileIsReplaced) {
    TempStick folder;
    ASSERT_EQ(::mkfifo(folder.path("fifo.png").c_str(), 0644), 0);
    // mknod may fail without the needed privilege. The test then checks /dev/null alone.
    const bool madeDevice = ::mknod(folder.path("fakenull").c_str(), S_IFCHR | 0666,
                                    makedev(1, 3)) == 0;  // needs the right to make devices
    std::vector<std::filesystem::path> devices = {"/dev/null"};
    if (madeDevice) {
        devices.push_back(folder.path("fakenull"));
    }
    for (const auto& device : devices) {
        SCOPED_TRACE(device.string());
        // With and without force, writing succeeds with status 0, and lstat still sees a character
        // device, so nothing replaced it with a regular file.
        for (const bool force : {false, true}) {
            const Result written = runCommand([&](auto&, auto& out, auto& err) {
                return fontSheetCommand({device, 1, force}, out, err);
            });
            EXPECT_EQ(written.status, 0) << written.err;
            struct stat status {};
            ASSERT_EQ(::lstat(device.c_str(), &status), 0);
            EXPECT_TRUE(S_ISCHR(status.st_mode)) << "still a device";
        }
    }
    // Force does not make a FIFO acceptable: it is refused with status 1 and a message saying why.
    const Result fifo = runCommand([&](auto&, auto& out, auto& err) {
        return fontSheetCommand({folder.path("fifo.png"), 1, true}, out, err);
    });
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("is a FIFO (named pipe), which is never replaced"), std::string::npos)
        << fifo.err;
}

TEST(OutputFiles, AFullDiskOrAFileThatAppearsMeanwhileLeavesEverythingAsItWas) {
    TempStick folder;
    folder.saveFolder("SAVEDATA");
    folder.file("preview.png", "the previous preview");
    writePng(folder.path("in.png"), Image(8, 8, rgba(255, 0, 0)));
    // The names before the runs include the existing preview.png. They are compared afterwards to
    // show that both failing runs left nothing behind.
    const auto before = namesIn(folder.root());

    PreviewOptions preview{folder.root(), "0", std::nullopt, folder.path("preview.png"), 2};
    preview.force = true;
    // Under a 4096-byte cap the preview's write fails. The command must give status 1 and, even
    // with force, keep the previous preview.png.
    EXPECT_EQ(runWithFileSizeLimit(
                  4096, [&](auto& out, auto& err) { return previewCommand(preview, out, err); }),
              1);
    PictureOptions picture{folder.path("in.png"), folder.path("profile.bmp")};
    // Without force and under a 1000-byte cap, the picture command gives status 1. The unchanged
    // name list shows that no partial profile.bmp remains.
    EXPECT_EQ(runWithFileSizeLimit(
                  1000, [&](auto& out, auto& err) { return pictureCommand(picture, out, err); }),
              1);
    EXPECT_EQ(folder.read("preview.png"), "the previous preview");
    EXPECT_EQ(namesIn(folder.root()), before) << "no temporary file stays";

    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    // The callback creates late.txt while the write is under way. With the third argument false,
    // writeFileSafely throws runtime_error and keeps the file that appeared first.
    EXPECT_THROW(writeFileSafely(folder.path("late.txt"), bytes, false, quern::Flush::ToDisk,
                                 [&] { folder.file("late.txt", "came first"); }),
                 std::runtime_error);
    EXPECT_EQ(folder.read("late.txt"), "came first");
    // With true, the same call replaces the file, which now holds the new bytes.
    writeFileSafely(folder.path("late.txt"), bytes, true);
    EXPECT_EQ(folder.read("late.txt"), "new");
}

TEST(InputFiles, ThinHugeAndSpecialFilesAreRefusedWithAReason) {
    TempStick folder;
    folder.saveFolder("SAVEDATA");
    // A million pixels in a column, a few kilobytes of PNG; and one merely thin.
    writePng(folder.path("thin.png"), Image(1, 1000000, rgba(0, 0, 255)));
    writePng(folder.path("narrow.png"), Image(2, 30000, rgba(0, 255, 0)));
    ASSERT_EQ(::mkfifo(folder.path("fifo.png").c_str(), 0644), 0);

    struct InputCase {
        const char* label;
        std::function<int(std::ostream&, std::ostream&)> command;
        std::string error;
    };
    // These factories capture the folder by reference and the name by value. Each case writes
    // beside its input under its own suffixed name, so no case meets an existing output.
    const auto picture = [&](const char* name) {
        return [&folder, name](std::ostream& out, std::ostream& err) {
            PictureOptions options{folder.path(name), folder.path(std::string(name) + ".bmp")};
            return pictureCommand(options, out, err);
        };
    };
    const auto preview = [&](const char* name) {
        return [&folder, name](std::ostream& out, std::ostream& err) {
            PreviewOptions options{folder.root(), "0", folder.path(name),
                                   folder.path(std::string(name) + ".preview.png"), 1};
            return previewCommand(options, out, err);
        };
    };
    // The same size refusal and message apply whether the image is a picture input or a preview
    // background.
    const std::vector<InputCase> cases = {
        {"picture of a column of a million pixels", picture("thin.png"),
         "thin.png: 1 x 1000000 pixels, more than this program takes"},
        {"preview over it", preview("thin.png"),
         "thin.png: 1 x 1000000 pixels, more than this program takes"},
        {"a FIFO as the picture", picture("fifo.png"),
         "fifo.png: is a FIFO (named pipe), not a picture file"},
        {"a narrow picture is fine", picture("narrow.png"), ""},
        {"and so is a background of it", preview("narrow.png"), ""},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectRefusal(runCommand([&](auto&, auto& out, auto& err) { return c.command(out, err); }),
                      c.error);
    }
}

TEST(InputFiles, AnUnreadablePspFolderIsSaidSoNotTakenForAnEmptyOne) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    // The root is opened to everyone, while PSP gets only owner execute, so it can be entered by
    // name but not listed.
    std::filesystem::permissions(stick.root(), std::filesystem::perms::all);
    std::filesystem::permissions(stick.path("PSP"), std::filesystem::perms::owner_exec);
    // The superuser reads any folder: the commands then run as another user.
    const pid_t child = ::fork();
    if (child == 0) {
        // When run as the superuser, the child switches to another group and user before the
        // commands, group first. Exit status 10 marks a failed switch.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(10);
        }
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        const int list = listCommand({stick.root(), false}, out, err);
        const int check = checkCommand({stick.root()}, out, err);
        // Switch to entry "1" with empty input; it must still fail with status 1.
        const int switched = switchCommand({stick.root(), "1"}, in, out, err);
        // The error must name PSP and the system's reason, so an unreadable folder is not reported
        // as holding no profiles.
        const bool named = err.str().find(stick.path("PSP").string() +
                                          ": the folder cannot be read (Permission "
                                          "denied)") != std::string::npos;
        ::_exit(list == 1 && check == 2 && switched == 1 && named ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Permissions are restored before the assertion, so PSP can be removed when the stick is
    // cleaned up.
    std::filesystem::permissions(stick.path("PSP"), std::filesystem::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FontSheetCommand, DrawsEveryGlyphWithTheModulesDrawText) {
    TempStick folder;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(fontSheetCommand({folder.path("sheet.png"), 1, false}, out, err), 0) << err.str();
    const Image sheet = readImage(folder.path("sheet.png"));
    // The width is 170: a 10-pixel margin plus 16 cells of 10 pixels, the same arithmetic the cell
    // origin below uses.
    EXPECT_EQ(sheet.width, 170);
    // Glyph 0xDB, the full block, fills its cell: row D, column B.
    const int left = 10 + 0xB * 10;
    // Row D, column B gives left 120 and top 140. All 8 x 8 pixels of that glyph must be white.
    const int top = 10 + 0xD * 10;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(sheet.at(left + x, top + y), rgba(255, 255, 255)) << x << "," << y;
        }
    }
}

}  // namespace
