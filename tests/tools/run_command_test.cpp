// `quern run` end to end: the module on the simulated console over a small stick, its report,
// its frames and trace, and the refusals that leave everything untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "common/game_picture.h"
#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "companion/companion_commands.h"
#include "display.h"
#include "module_runs.h"
#include "run/demo_stick.h"
#include "run/frame_recorder.h"
#include "run/run_command.h"
#include "run/run_options.h"
#include "run/run_outputs.h"
#include "run/run_report.h"
#include "run/run_timeline.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using quern::rgba;
using quern::RunOptions;
using testing_support::TempStick;

// The colours of the four quadrants of the test's game picture.
constexpr uint32_t TOP_LEFT = rgba(200, 40, 40);
constexpr uint32_t TOP_RIGHT = rgba(40, 200, 40);
constexpr uint32_t BOTTOM_LEFT = rgba(40, 40, 200);
constexpr uint32_t BOTTOM_RIGHT = rgba(200, 200, 40);

// Every test starts from a new stick that holds an active profile and one stored profile, a
// background picture and a script. A test changes only the options it checks.
class RunCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stick.saveFolder("SAVEDATA", "name=Active\n");
        stick.saveFolder("SAVEDATA_1", "name=Stored\nctrl-switch=true\n");
        // At 120 by 68 the picture is a quarter of the 480 by 272 frame in each direction. The
        // first test checks that each corner of the frame shows its quadrant's colour, splitting
        // the picture at x 60 and y 34.
        quern::Image picture(120, 68);
        for (int y = 0; y < 68; ++y) {
            for (int x = 0; x < 120; ++x) {
                picture.at(x, y) = y < 34 ? (x < 60 ? TOP_LEFT : TOP_RIGHT)
                                          : (x < 60 ? BOTTOM_LEFT : BOTTOM_RIGHT);
            }
        }
        quern::writePng(background(), picture);
        // Holding Square and letting go with the active profile selected renames nothing.
        writeScript(
            "# open and close the overlay\n13s hold square\n13.5s release square\n16s end\n");
    }

    fs::path background() const { return files.path() / "game.png"; }
    // The names under PSP/ in the order the stick stores them.
    std::vector<std::string> storedNames() const {
        // The folders are listed in the order the stick stores them, not sorted. This is the order
        // the report prints and the order the numbered entries follow.
        std::vector<std::string> names;
        for (const auto& entry :
             sim::MemoryStick(stick.root(), sim::MemoryStick::ListingOrder::AsStored)
                 .listHost("ms0:/PSP")
                 .entries) {
            names.push_back(entry.name);
        }
        return names;
    }
    // Joined as the report joins them.
    std::string storedOrder() const {
        // Names are joined with two spaces, as in "SAVEDATA  SAVEDATA_1", so the result can be
        // found verbatim in the report's before and after lines.
        std::string names;
        for (const std::string& name : storedNames()) {
            names += (names.empty() ? "" : "  ") + name;
        }
        return names;
    }
    fs::path script() const { return files.path() / "script.txt"; }
    fs::path frames() const { return files.path() / "frames"; }
    fs::path trace() const { return files.path() / "trace.jsonl"; }
    void writeScript(std::string_view text) const { std::ofstream(script()) << text; }

    // Frames and trace are left unset here, so a test writes them only when it sets them.
    RunOptions options() const {
        RunOptions o;
        o.stick = stick.root();
        o.script = script();
        o.background = background();
        return o;
    }

    // Both streams are cleared first, so a test that runs twice reads only the latest run's
    // output.
    int run(const RunOptions& o) {
        out.str("");
        err.str("");
        return quern::runCommand(o, out, err);
    }

    // Frame names use fixed-width times such as frame-000000.016s.png, so sorting them by name
    // also puts them in time order.
    std::vector<std::string> frameNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(frames())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempStick stick;
    quern::TemporaryFolder files{"quern-run-test-"};
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(RunCommandTest, RunsTheModuleOverTheStickAndReportsWhatHappened) {
    RunOptions o = options();
    o.frames = frames();
    o.trace = trace();
    // The snapshot lets the test confirm that the run changed no file on the stick.
    const auto before = stick.snapshot();
    ASSERT_EQ(run(o), 0) << err.str();
    EXPECT_EQ(err.str(), "");

    const std::string report = out.str();
    for (const std::string& expected : std::vector<std::string>{
             "Memory Stick  " + stick.root().string(), "Script        " + script().string(),
             "Run           16s of virtual time",
             "Folders under PSP/ before the run: " + storedOrder(),
             "Listing order as the stick stores its folders, the order the console and `quern "
             "list` use",
             "      0.000s  module_start", "splash on screen until 14.",
             "     13.000s  script line 2: hold square",
             "     13.500s  script line 3: release square", "     16.000s  end of the run",
             "  0   SAVEDATA    \"Active\"", "Folders under PSP/ after the run: " + storedOrder(),
             " in " + frames().string() + " (the first frame and each that differs",
             "system calls in " + trace().string(), "Time: 16s of virtual time in ",
             "; the whole command took "}) {
        EXPECT_NE(report.find(expected), std::string::npos) << "missing: " << expected << "\n"
                                                            << report;
    }
    EXPECT_EQ(stick.snapshot(), before) << "committing to the active profile renames nothing";

    const std::vector<std::string> names = frameNames();
    ASSERT_FALSE(names.empty());
    // The first vertical blank falls at about 16.7 ms, which the name writes as 000000.016s.
    EXPECT_EQ(names.front(), "frame-000000.016s.png") << "the first frame is always written";
    const std::regex pattern(R"(frame-\d{6}\.\d{3}s\.png)");
    for (const std::string& name : names) {
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    }
    const quern::Image first = quern::readImage(frames() / names.front());
    ASSERT_EQ(first.width, 480);
    ASSERT_EQ(first.height, 272);
    EXPECT_EQ(first.at(10, 10), TOP_LEFT) << "the game shows the picture given with --background";
    EXPECT_EQ(first.at(470, 10), TOP_RIGHT);
    EXPECT_EQ(first.at(10, 260), BOTTOM_LEFT);
    EXPECT_EQ(first.at(470, 260), BOTTOM_RIGHT);
    // A frame is written only when it differs from the one before, so no two neighbours in sorted
    // order can match.
    for (size_t i = 1; i < names.size(); ++i) {
        EXPECT_NE(quern::readImage(frames() / names[i]).pixels,
                  quern::readImage(frames() / names[i - 1]).pixels)
            << names[i] << " is written only because it differs from the frame before";
    }

    std::ifstream traceFile(trace());
    std::string line;
    int lines = 0;
    bool sawDelay = false;
    while (std::getline(traceFile, line)) {
        ++lines;
        // Each trace line is a JSON object whose first key is the time, "t".
        EXPECT_EQ(line.rfind("{\"t\":", 0), 0u) << line;
        sawDelay = sawDelay || line.find("\"call\":\"sceKernelDelayThread\",\"args\":[12000000]") !=
                                   std::string::npos;
    }
    EXPECT_GT(lines, 100);
    EXPECT_TRUE(sawDelay) << "the worker's start-up sleep is in the trace";
}

// A script written from `quern list` must pick the same profile in `quern run`: both number the
// stored profiles in the order the stick stores their folders, which on the PC's own file system
// is seldom name order. Long folder names keep their gap before the profile's name.
TEST_F(RunCommandTest, TheRunListsTheStickInItsOwnOrderAsListDoes) {
    // Removing the stored profile leaves only the folders this test adds, besides the active
    // SAVEDATA.
    fs::remove_all(stick.path("PSP/SAVEDATA_1"));
    std::vector<std::string> stored;
    // New profile folders are added until at least three are stored out of name order. If forty
    // folders all stay in name order, the test stops.
    for (int i = 0; stored.size() < 3 || std::is_sorted(stored.begin(), stored.end()); ++i) {
        ASSERT_LT(i, 40) << "the file system keeps every folder in name order";
        const std::string folder = "SAVEDATA_profile_" + std::to_string(i);
        stick.saveFolder(folder, "name=P" + std::to_string(i) + "\n");
        stored = storedNames();
        std::erase(stored, "SAVEDATA");
    }
    std::ostringstream listed;
    std::ostringstream ignored;
    // The second field asks list for JSON, which is parsed just below.
    ASSERT_EQ(quern::listCommand({stick.root(), true}, listed, ignored), 0);
    std::string entryOne;
    const auto profiles = nlohmann::json::parse(listed.str());
    for (const auto& profile : profiles.at("profiles")) {
        if (profile.at("entry") == 1) {
            entryOne = profile.at("folder");
        }
    }
    ASSERT_EQ(entryOne, stored.front()) << "list numbers the folders as the stick stores them";
    // Entry 1's settings are saved so the test can check later that the run really switched to
    // that profile.
    const std::string settings = stick.read("PSP/" + entryOne + "/XELQ20110315/profile.infos");

    // Square is held, R is tapped once and Square is released, which switches to entry 1 of the
    // list.
    writeScript("15s hold square\n15.6s tap r\n16.5s release square\n18s end\n");
    ASSERT_EQ(run(options()), 0) << err.str();
    EXPECT_EQ(stick.read("PSP/SAVEDATA/XELQ20110315/profile.infos"), settings)
        << "entry 1 of the list is the profile the run switched to:\n"
        << out.str();
    // A folder name as long as SAVEDATA_profile_N must still leave at least one space before the
    // quoted profile name.
    const std::regex longFolderRow(R"(\n  \d +SAVEDATA_profile_\d+ +"P\d+"\n)");
    EXPECT_TRUE(std::regex_search(out.str(), longFolderRow)) << out.str();
}

TEST(RunReport, FramesAndRealTimeInWords) {
    EXPECT_EQ(quern::framesDrawn(1), "1 frame drawn");
    EXPECT_EQ(quern::framesDrawn(151), "151 frames drawn");
    // The speed is virtual time over real time: 26 s in 0.29 s is about 89.7, printed as 90x; 30 s
    // in 10 s is 3.0x; 600 s in 2400 s is 0.25x.
    EXPECT_EQ(quern::realTimeText(26'000'000, 0.29), "0.29 s of real time (90x real time)");
    EXPECT_EQ(quern::realTimeText(30'000'000, 10), "10.00 s of real time (3.0x real time)");
    EXPECT_EQ(quern::realTimeText(600'000'000, 2400), "2400.00 s of real time (0.25x real time)");
}

TEST_F(RunCommandTest, AllFramesWritesEveryVerticalBlank) {
    RunOptions o = options();
    o.frames = frames();
    o.allFrames = true;
    o.duration = "0.5s";
    ASSERT_EQ(run(o), 0) << err.str();
    const std::vector<std::string> names = frameNames();
    // At 59.94 blanks a second, blank 30 comes at about 500.5 ms, past the 0.5 s end, so blanks 1
    // to 29 are written.
    ASSERT_EQ(names.size(), 29u) << "59.94 frames a second";
    EXPECT_EQ(names.front(), quern::frameFileName(sim::Display::vblankTime(1)));
    EXPECT_EQ(names.back(), quern::frameFileName(sim::Display::vblankTime(29)));
}

TEST_F(RunCommandTest, FramesAtChosenTimesAreTheFramesOnScreenThen) {
    RunOptions o = options();
    o.frames = frames();
    // A bare number and a millisecond form are both accepted.
    o.framesAt = {"0.5", "2000ms"};
    o.duration = "3s";
    o.background.reset();
    ASSERT_EQ(run(o), 0) << err.str();
    // The frame on screen at a time is the one shown at the last blank before it: vblankAfter
    // gives the next blank's index, and one is taken off it.
    const auto onScreenAt = [](uint64_t time) {
        return sim::Display::vblankTime(sim::Display::vblankAfter(time) - 1);
    };
    EXPECT_EQ(frameNames(),
              (std::vector<std::string>{quern::frameFileName(onScreenAt(500'000)),
                                        quern::frameFileName(onScreenAt(2'000'000))}));
    EXPECT_EQ(quern::readImage(frames() / frameNames()[0]).pixels, quern::paintLandscape().pixels)
        << "without --background the game shows the painted landscape";
}

// Frames of an earlier run and a trace are output files like any other: kept unless --force.
TEST_F(RunCommandTest, FramesOfAnEarlierRunAreReplacedOnlyWithForceAndOtherFilesKept) {
    fs::create_directories(frames());
    // A file named like a frame counts as an earlier run's frame. The run refuses it without
    // --force, and --force removes it; other files in the folder stay.
    std::ofstream(frames() / "frame-000099.000s.png") << "old";
    std::ofstream(frames() / "notes.txt") << "mine";
    std::ofstream(trace()) << "old trace";
    RunOptions o = options();
    o.frames = frames();
    o.duration = "1s";
    EXPECT_EQ(run(o), 1);
    EXPECT_NE(err.str().find("holds 1 frame pictures of an earlier run; --force replaces them"),
              std::string::npos)
        << err.str();
    EXPECT_TRUE(fs::exists(frames() / "frame-000099.000s.png"));
    // Setting the trace to an existing file still ends in refusal without --force.
    o.trace = trace();
    o.force = false;
    std::ofstream(frames() / "frame-000099.000s.png") << "old";
    EXPECT_EQ(run(o), 1);

    o.force = true;
    ASSERT_EQ(run(o), 0) << err.str();
    EXPECT_FALSE(fs::exists(frames() / "frame-000099.000s.png"));
    EXPECT_TRUE(fs::exists(frames() / "notes.txt"));
    // The old trace began with 'o', and a new trace line begins with '{'.
    EXPECT_NE(std::ifstream(trace()).peek(), 'o') << "the trace was replaced";
    EXPECT_NE(out.str().find("1 frame pictures of an earlier run there were replaced (--force)"),
              std::string::npos)
        << out.str();
}

// Each case changes one option of an otherwise usable run. The run must fail with status 1, start
// its error with the case's message, say nothing was run, write nothing to the output, leave the
// stick unchanged, and make no frames folder or trace file.
TEST_F(RunCommandTest, AnUnusableOptionOrFileStopsEverythingBeforeTheRun) {
    fs::create_directories(files.path() / "no-psp");
    std::ofstream(files.path() / "a-file") << "x";
    std::ofstream(files.path() / "bad-script.txt") << "13s hold square\n14s hold sqare\n";
    std::ofstream(files.path() / "not-a-picture.png") << "text";
    struct Case {
        const char* what;
        std::function<void(RunOptions&)> change;
        std::string message;
    };
    const std::string dir = files.path().string();
    const Case cases[] = {
        {"missing stick", [&](RunOptions& o) { o.stick = files.path() / "nowhere"; },
         "--stick " + dir + "/nowhere: no such folder"},
        {"stick is a file", [&](RunOptions& o) { o.stick = files.path() / "a-file"; },
         "--stick " + dir + "/a-file: not a folder"},
        {"stick without PSP", [&](RunOptions& o) { o.stick = files.path() / "no-psp"; },
         "--stick " + dir + "/no-psp: has no PSP folder"},
        {"missing script", [&](RunOptions& o) { o.script = files.path() / "none.txt"; },
         dir + "/none.txt: no such file"},
        {"bad script line", [&](RunOptions& o) { o.script = files.path() / "bad-script.txt"; },
         dir + "/bad-script.txt:2: unknown button \"sqare\""},
        {"missing background", [&](RunOptions& o) { o.background = files.path() / "none.png"; },
         "--background " + dir + "/none.png: no such file"},
        {"background not a picture",
         [&](RunOptions& o) { o.background = files.path() / "not-a-picture.png"; },
         "--background " + dir + "/not-a-picture.png: not a picture"},
        {"bad duration", [](RunOptions& o) { o.duration = "soon"; },
         "--duration: expected a time such as 30, 12.5s or 800ms, got \"soon\""},
        {"zero duration", [](RunOptions& o) { o.duration = "0s"; },
         "--duration: the run must last longer than 0s"},
        {"frame time after the end",
         [](RunOptions& o) {
             // With no duration set, the run ends at the script's "16s end".
             o.framesAt = {"1s", "20s"};
         },
         "--frames-at: 20s is after the end of the run at 16s"},
        {"frames folder under a file",
         [&](RunOptions& o) { o.frames = files.path() / "a-file" / "frames"; },
         "--frames " + dir + "/a-file/frames: cannot make this folder"},
        {"trace is a folder", [&](RunOptions& o) { o.trace = files.path(); },
         "--trace " + dir + ": is a folder"},
        {"which frames but not where",
         [](RunOptions& o) {
             // --all-frames names which frames to write but not where, so it is refused without
             // --frames.
             o.frames.reset();
             o.allFrames = true;
         },
         "--all-frames says which frames to write; --frames DIR says where"},
        {"missing module file", [&](RunOptions& o) { o.module = files.path() / "none.prx"; },
         "--module " + dir + "/none.prx: no such file"},
        {"module file cut short", [&](RunOptions& o) { o.module = files.path() / "a-file"; },
         "--module " + dir +
             "/a-file: not a module file the console can load, at file offset 0x0: the file is "
             "truncated"},
        {"unknown pixel format", [](RunOptions& o) { o.pixelFormat = "565"; },
         "--pixel-format: \"565\" is not one the display shows; give 8888, 5650, 5551 or 4444"},
        {"rows narrower than the screen", [](RunOptions& o) { o.bufferWidth = 479; },
         "--buffer-width: 479 pixels; the display shows rows from 480 to 1024 pixels wide"},
        {"profile of the PC build", [](RunOptions& o) { o.profile = true; },
         "--profile measures the module file on the console's CPU: give --module FILE"},
        {"the trace and the summary both on the standard output",
         [](RunOptions& o) {
             // Both would write to the standard output, so one of them must go to a file.
             o.trace = "-";
             o.json = true;
         },
         "--trace - and --json both write to the standard output, for programs to read; give "
         "the trace a file name"},
    };
    const auto before = stick.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o = options();
        o.frames = frames();
        o.trace = trace();
        c.change(o);
        EXPECT_EQ(run(o), 1);
        EXPECT_EQ(err.str().rfind(c.message, 0), 0u) << err.str();
        EXPECT_NE(err.str().find("nothing was run"), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(stick.snapshot(), before);
        if (std::string(c.what) != "trace is a folder") {
            EXPECT_FALSE(fs::exists(frames())) << "no frames folder is made";
            EXPECT_FALSE(fs::exists(trace())) << "no trace is written";
        }
    }
}

// `--trace -` is the standard output, as `-o -` is elsewhere; the report then goes to the error
// stream, so that the output is the trace alone.
TEST_F(RunCommandTest, TheTraceGoesToTheStandardOutputAndTheReportToTheErrorStream) {
    // With the trace on the standard output, the report moves to the error stream so the output
    // holds only trace lines.
    RunOptions o = options();
    o.trace = "-";
    ASSERT_EQ(run(o), 0) << err.str();
    std::istringstream lines(out.str());
    std::string line;
    int calls = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("{\"t\":", 0), 0u) << line;
        ++calls;
    }
    EXPECT_GT(calls, 100);
    for (const char* told : {"What happened (virtual time):", "     16.000s  end of the run",
                             "Trace: ", " system calls on the standard output"}) {
        EXPECT_NE(err.str().find(told), std::string::npos) << told << "\n" << err.str();
    }
    // The working folder must not gain a file called "-".
    EXPECT_FALSE(fs::exists("-")) << "no file is named -";
}

// The summary tells the run's real time and the whole command's, writing the files included.
TEST_F(RunCommandTest, TheSummaryTellsTheWholeCommandsTimeBesideTheRuns) {
    RunOptions o = options();
    o.json = true;
    o.frames = frames();
    ASSERT_EQ(run(o), 0) << err.str();
    const auto summary = nlohmann::json::parse(out.str());
    EXPECT_GT(summary.at("realSeconds").get<double>(), 0);
    // The command's time includes the run and the writing of its files, so it cannot be shorter
    // than the run's real time.
    EXPECT_GE(summary.at("commandSeconds").get<double>(), summary.at("realSeconds").get<double>());
    EXPECT_EQ(summary.at("interrupted"), false);
}

// What decides the question before frames of more than a gigabyte: the estimate, a yes read
// from a terminal, --force; and only every frame, or frames at many times, can come to that.
TEST_F(RunCommandTest, FramesOfMoreThanAGigabyteWaitForAYes) {
    // A day of every frame is far above the size limit. canAsk lets the command ask before writing
    // them.
    RunOptions o = options();
    o.frames = frames();
    o.allFrames = true;
    o.duration = "86400s";
    o.canAsk = true;
    const quern::CheckedRun day = quern::checkOptions(o);
    const auto volume = quern::frameVolume(o, day);
    ASSERT_TRUE(volume);
    // Every blank before the end of the day is written, so the count is the index of the first
    // blank after it, minus one.
    EXPECT_EQ(volume->frames, sim::Display::vblankAfter(86'400'000'000) - 1);
    EXPECT_GT(volume->bytes(), quern::LARGE_FRAMES_BYTES);
    // "y" and "yes" agree, while "n" and an empty input refuse by throwing Refusal. The question
    // is written in all four cases.
    for (const auto& [answer, agreed] : {std::pair{"y\n", true}, std::pair{"yes\n", true},
                                         std::pair{"n\n", false}, std::pair{"", false}}) {
        SCOPED_TRACE(answer);
        std::istringstream in(answer);
        std::ostringstream said;
        if (agreed) {
            EXPECT_NO_THROW(quern::confirmFrameVolume(o, day, in, said));
        } else {
            EXPECT_THROW(quern::confirmFrameVolume(o, day, in, said), quern::Refusal);
        }
        EXPECT_NE(said.str().find("Write them? [y/N]"), std::string::npos) << said.str();
    }
    o.force = true;
    std::istringstream nothing;
    std::ostringstream said;
    EXPECT_NO_THROW(quern::confirmFrameVolume(o, day, nothing, said));
    EXPECT_EQ(said.str(), "") << "--force writes them without asking";

    o.force = false;
    o.allFrames = false;
    // Without --all-frames only changed frames are written, and their number is known only after
    // the run, so no estimate is given.
    EXPECT_FALSE(quern::frameVolume(o, quern::checkOptions(o)))
        << "how many frames change is not known before the run";
    o.allFrames = true;
    o.duration = "60s";
    EXPECT_LT(quern::frameVolume(o, quern::checkOptions(o))->bytes(), quern::LARGE_FRAMES_BYTES);
    // Sizes are in thousands, not 1024s: 37,412 bytes is 37 KB and 6,300,000,000 is 6.3 GB, while
    // anything under a thousand stays in bytes.
    EXPECT_EQ(quern::sizeInWords(37'412), "37 KB");
    EXPECT_EQ(quern::sizeInWords(6'300'000'000), "6.3 GB");
    EXPECT_EQ(quern::sizeInWords(900), "900 bytes");
}

TEST_F(RunCommandTest, TheDemoMakesItsOwnStickAndRemovesIt) {
    // With no stick and no script, the run makes the built-in demo stick and uses the demo script.
    RunOptions o;
    o.duration = "15s";
    ASSERT_EQ(run(o), 0) << err.str();
    const std::string report = out.str();
    EXPECT_NE(report.find("(the built-in demo, removed at the end"), std::string::npos) << report;
    EXPECT_NE(report.find("the built-in demo script"), std::string::npos);
    EXPECT_NE(
        report.find(
            "Folders under PSP/ before the run: SAVEDATA  SAVEDATA_1  SAVEDATA_2  SAVEDATA_3"),
        std::string::npos)
        << report;
    std::smatch stickLine;
    // The demo stick's path is read from the report, then checked to be gone after the run.
    ASSERT_TRUE(std::regex_search(report, stickLine, std::regex(R"(Memory Stick  (\S+))")));
    EXPECT_FALSE(fs::exists(stickLine[1].str()));
    EXPECT_NE(report.find("Frames: none written"), std::string::npos);

    o.keepDemoStick = true;
    ASSERT_EQ(run(o), 0) << err.str();
    const std::string keptReport = out.str();
    ASSERT_TRUE(std::regex_search(keptReport, stickLine, std::regex(R"(Memory Stick  (\S+))")));
    const fs::path kept = stickLine[1].str();
    // With keepDemoStick the stick survives the run, holding the stored profile's picture. The
    // test deletes it itself afterwards.
    EXPECT_TRUE(fs::exists(kept / "PSP" / "SAVEDATA_3" / "XELQ20110315" / "profile.bmp"));
    fs::remove_all(kept);
}

// ---- the module file ----------------------------------------------------------------------

// The file a player copies tells the same story as the PC build, frame for frame.
TEST_F(RunCommandTest, TheModuleFileRunsInsteadOfThePcBuildAndDoesTheSame) {
    // Only the part from the before-listing up to the frames line is compared, leaving out the
    // header and timings that differ between the two builds.
    const auto storyOf = [](const std::string& report) {
        return report.substr(report.find("Folders under PSP/ before"),
                             report.find("Frames: ") - report.find("Folders under PSP/ before"));
    };
    const auto before = stick.snapshot();
    RunOptions o = options();
    o.frames = frames();
    ASSERT_EQ(run(o), 0) << err.str();
    const std::string pcReport = out.str();
    std::map<std::string, std::string> pcFrames;
    for (const std::string& name : frameNames()) {
        pcFrames[name] = testing_support::fileText(frames() / name);
    }
    const auto pcStick = stick.snapshot();
    // The stick is rebuilt from the first snapshot, file by file, so the module file starts from
    // the same stick the PC build did.
    fs::remove_all(stick.path("PSP"));
    for (const auto& [path, content] : before) {
        stick.file(path, content);
    }

    o.module = testing_support::moduleFilePath();
    // --profile is accepted only with --module. It adds the console CPU figures checked at the
    // end.
    o.profile = true;
    o.force = true;  // the frames of the PC build's run are replaced
    ASSERT_EQ(run(o), 0) << err.str();
    const std::string fileReport = out.str();
    EXPECT_NE(
        fileReport.find("Module        " + o.module->string() + " on the emulated console CPU"),
        std::string::npos)
        << fileReport;
    EXPECT_EQ(storyOf(fileReport), storyOf(pcReport));
    // Both builds must leave the stick in the same state.
    EXPECT_EQ(stick.snapshot(), pcStick);
    std::map<std::string, std::string> fileFrames;
    for (const std::string& name : frameNames()) {
        fileFrames[name] = testing_support::fileText(frames() / name);
    }
    EXPECT_EQ(fileFrames, pcFrames) << "the same frames, at the same times, pixel for pixel";

    // The figures of the profile: the splash frames (the active profile's picture and box) per
    // painted pixel, the stack, the size.
    for (const char* line : {"The module file on the console's CPU", "splash: 151 frames",
                             "the median frame painted 3,616 pixels", "stack of processThread: ",
                             "of 8,192 bytes used at most", "size: code "}) {
        EXPECT_NE(fileReport.find(line), std::string::npos) << line << "\n" << fileReport;
    }
}

// ---- the command line ---------------------------------------------------------------------

int commandLine(std::vector<std::string> words, std::string& output, std::string& errors) {
    // The program name goes first, as a real argv would have it. The pointers stay valid because
    // words lives until the call returns.
    std::vector<const char*> argv = {"quern"};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status =
        quern::runCommandLine(static_cast<int>(argv.size()), argv.data(), in, out, err);
    output = out.str();
    errors = err.str();
    return status;
}

TEST_F(RunCommandTest, TheCommandLineReachesTheRunWithItsOptions) {
    std::string output;
    std::string errors;
    ASSERT_EQ(
        commandLine({"run", "--stick", stick.root().string(), "--script", script().string(),
                     "--duration", "2", "--frames", frames().string(), "--frames-at", "0.5s,1s"},
                    output, errors),
        0)
        << errors;
    EXPECT_NE(output.find("Run           2s of virtual time"), std::string::npos) << output;
    EXPECT_EQ(frameNames().size(), 2u);
}

TEST_F(RunCommandTest, TheCommandLineRefusesWhatItCannotUse) {
    // The cases are: no command, an unknown command, an unknown option, --all-frames together with
    // --frames-at, --all-frames without --frames, and --stick without its value.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"walk"},
        {"run", "--colour", "blue"},
        {"run", "--frames", "x", "--all-frames", "--frames-at", "1s"},
        {"run", "--all-frames"},
        {"run", "--stick"},
    };
    for (const auto& words : refused) {
        std::string output;
        std::string errors;
        EXPECT_NE(commandLine(words, output, errors), 0) << (words.empty() ? "" : words.back());
        EXPECT_FALSE(errors.empty());
    }
    // The refused line that named x as its frames folder must not have created it.
    EXPECT_FALSE(fs::exists("x")) << "a refused command line makes no frames folder";
    std::string output;
    std::string errors;
    // Asking for help succeeds and lists the run's options.
    EXPECT_EQ(commandLine({"run", "--help"}, output, errors), 0);
    EXPECT_NE(output.find("--frames-at"), std::string::npos) << output;
}

}  // namespace
