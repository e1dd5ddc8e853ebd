// The program as a command-line tool: exit statuses and words of usage errors, the help, asking
// only on a terminal, standard output as a file, write errors, Ctrl-C, and `quern new`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cli.h"
#include "command_runs.h"
#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "run/demo_stick.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exitStatus;
using testing_support::fileText;
using testing_support::spawn;
using testing_support::TempStick;
using testing_support::waitFor;

using Outcome = testing_support::CommandResult;

// Runs the program with the given text on its input and with the given environment, which says
// which streams count as terminals. The result holds the exit status and both output streams.
Outcome quern(const std::vector<std::string>& words, const std::string& input = "",
              const quern::Environment& environment = {}) {
    return testing_support::runQuern(words, input, environment);
}

// The words of a command line of the program itself.
std::vector<std::string> program(std::vector<std::string> words) {
    // spawn needs a full argument list, so the program's own path is put first.
    words.insert(words.begin(), QUERN_PROGRAM);
    return words;
}

// Each usage error exits with 2, and the first line of the error stream names the bad word. A near
// miss of a command or an option also gets a "did you mean" suggestion. A stick folder that does
// not exist is not a usage error and exits with 1.
TEST(CommandLine, UsageErrorsExitWithTwoAndNameTheBadWord) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    const std::string root = stick.root().string();
    const struct {
        std::vector<std::string> words;
        int status;
        std::string message;  // a line of the error stream
    } cases[] = {
        {{}, 2, "quern: no command given"},
        {{"bogus"}, 2, "quern: unknown command 'bogus'"},
        {{"lst"}, 2, "quern: unknown command 'lst'; did you mean 'list'?"},
        {{"--verbose"}, 2, "quern: unknown option '--verbose'"},
        {{"list", "--stik", root},
         2,
         "quern: unknown option '--stik' for `quern list`; did you mean '--stick'?"},
        {{"picture", "a.png", "-o", "-", "--pad-colour", "000000"},
         2,
         "quern: unknown option '--pad-colour' for `quern picture`; did you mean '--pad-color'?"},
        {{"list"}, 2, "quern: --stick is required"},
        {{"picture", "a.png", "--fit", "round"},
         2,
         "quern: --fit: 'round' is neither crop nor pad"},
        {{"new", "--stick", root, "Moss", "--fit", "round"},
         2,
         "quern: --fit: 'round' is neither crop nor pad"},
        {{"preview", "--stick", root, "-o", "p.png", "--scale", "9"},
         2,
         "quern preview: --scale 9: must be 1 to 8"},
        {{"new", "--stick", root, "Moss", "--show", "circle"},
         2,
         "quern new: --show circle: no letter of the settings file gives circle, so the module "
         "cannot open the overlay with it"},
        {{"list", "--stick", root + "/missing"},
         1,
         "quern list: " + root + "/missing: no such folder"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = quern(c.words);
        SCOPED_TRACE(outcome.err);
        EXPECT_EQ(outcome.status, c.status);
        // Only the first line of the error stream is compared, so any help text after it does not
        // matter.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.message);
    }
    // --version exits with 0 and prints one line on the standard output.
    const Outcome version = quern({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quern 1.0.0; the module Quernsteadfold 1.1\n");
}

// The top-level help and the help of each command exit with 0 and keep every line within 80
// columns. None of them contains "->". The help of each command also contains an "Example".
TEST(CommandLine, HelpFitsEightyColumnsWithDefaultsReadableChoicesAndAnExample) {
    for (const std::string command :
         {"", "run", "list", "switch", "check", "new", "edit", "preview", "picture", "font-sheet",
          "install", "uninstall", "status", "backup", "restore", "verify", "copy-save", "delete"}) {
        // An empty command stands for plain "quern --help".
        const Outcome help = quern(command.empty() ? std::vector<std::string>{"--help"}
                                                   : std::vector<std::string>{command, "--help"});
        SCOPED_TRACE(command);
        EXPECT_EQ(help.status, 0);
        std::istringstream lines(help.out);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        EXPECT_EQ(help.out.find("->"), std::string::npos) << "no mapping shown as such";
        if (!command.empty()) {
            EXPECT_NE(help.out.find("Example"), std::string::npos);
        }
    }
    // The help as one line of words, wherever it wraps.
    std::string picture;
    // Joining the words with single spaces makes the phrase checks below hold wherever the help
    // wraps its lines.
    std::istringstream words(quern({"picture", "--help"}).out);
    for (std::string word; words >> word;) {
        picture += word + " ";
    }
    EXPECT_NE(picture.find("--fit crop|pad"), std::string::npos) << picture;
    EXPECT_NE(picture.find("(default: crop)"), std::string::npos) << picture;
    EXPECT_NE(picture.find("(default: profile.bmp)"), std::string::npos) << picture;
}

// A "y" piped in without a terminal is not taken as an answer. The command exits with 2, tells the
// user to give --yes, and leaves the stick as the snapshot shows. With --yes, the rename is done
// without asking.
TEST(CommandLine, SwitchAsksOnlyOnATerminal) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    stick.saveFolder("SAVEDATA_0", "name=Second\n");
    const auto before = stick.snapshot();
    const std::vector<std::string> words = {"switch", "--stick", stick.root().string(), "Second"};
    const Outcome piped = quern(words, "y\n", {.inputIsTerminal = false});
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.err.find("give --yes to rename without asking"), std::string::npos)
        << piped.err;
    EXPECT_EQ(stick.snapshot(), before);

    std::vector<std::string> yes = words;
    yes.push_back("--yes");
    EXPECT_EQ(quern(yes, "", {.inputIsTerminal = false}).status, 0);
    EXPECT_TRUE(stick.exists("PSP/SAVEDATA_1"));
}

// Progress goes to the error stream when it is a terminal, rewritten in place and wiped at the
// end; never otherwise, and never to the standard output.
TEST(CommandLine, ARunShowsProgressOnlyOnATerminal) {
    // On a terminal, each progress line starts with a carriage return so that it overwrites the
    // one before. The stream ends with a carriage return once the line has been wiped.
    const std::vector<std::string> words = {"run", "--duration", "15s"};
    const Outcome terminal = quern(words, "", {.errorIsTerminal = true});
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_NE(terminal.err.find("\rquern run: "), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find(" of 15s of virtual time"), std::string::npos);
    EXPECT_EQ(terminal.err.back(), '\r') << "the line is wiped at the end";
    EXPECT_EQ(terminal.out.find("\r"), std::string::npos);
    // When the error stream is not a terminal, a successful run writes nothing to it at all.
    EXPECT_EQ(quern(words, "", {.errorIsTerminal = false}).err, "");
}

// With "-o -", only the picture's bytes go to the standard output, and the "Wrote -" message goes
// to the error stream. No file named "-" is made.
TEST(CommandLine, AnOutputOfMinusIsTheStandardOutput) {
    quern::TemporaryFolder folder("quern-cli-test-");
    quern::writePng(folder.path() / "in.png", quern::Image(60, 40, quern::rgba(10, 200, 30)));
    const Outcome picture = quern({"picture", (folder.path() / "in.png").string(), "-o", "-"});
    ASSERT_EQ(picture.status, 0) << picture.err;
    EXPECT_EQ(picture.out.substr(0, 2), "BM");
    // The 60x40 input comes out 40x40. That is 40 × 40 × 3 = 4,800 bytes of pixels after the
    // 54-byte header, 4,854 bytes in all. Rows of 120 bytes are already a multiple of 4, so they
    // need no padding.
    EXPECT_EQ(picture.out.size(), 54u + 40 * 40 * 3);
    EXPECT_NE(picture.err.find("Wrote -"), std::string::npos) << "the words go to the errors";

    const Outcome sheet = quern({"font-sheet", "-o", "-", "--scale", "1"});
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    // These eight bytes are the standard PNG signature.
    EXPECT_EQ(sheet.out.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_TRUE(fs::is_empty(folder.path()) || !fs::exists(folder.path() / "-"));
}

// With the standard output sent to /dev/full, every write to it fails. The command must notice,
// exit with 1 and say so on the error stream. This holds both for a text command and for one that
// writes a picture.
TEST(CommandLine, AWriteErrorOnTheStandardOutputIsAFailure) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    quern::TemporaryFolder folder("quern-cli-test-");
    const fs::path errors = folder.path() / "err.txt";
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"list", "--stick", stick.root().string()},
             {"font-sheet", "-o", "-"},
         }) {
        SCOPED_TRACE(words.front());
        // The child's standard output goes to /dev/full and its error stream to err.txt, which is
        // read back below.
        EXPECT_EQ(exitStatus(spawn(program(words), {}, "/dev/full", errors)), 1);
        EXPECT_NE(fileText(errors).find("standard output failed"), std::string::npos)
            << fileText(errors);
    }
}

// An interrupt or a request to terminate ends even a day-long run at once: the frames still
// waiting are given up (large ones, so that the console runs ahead of the writer), the files not
// yet written are named as such, the demo stick in the temporary folder is gone, and every frame
// written is a whole picture under its own name.
TEST(CommandLine, CtrlCEndsARunAtOnceAndNamesWhatIsIncomplete) {
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        quern::TemporaryFolder folder("quern-cli-test-");
        const fs::path temporary = folder.path() / "tmp";
        const fs::path frames = folder.path() / "frames";
        const fs::path animation = folder.path() / "run.webp";
        const fs::path trace = folder.path() / "calls.jsonl";
        fs::create_directories(temporary);
        // TMPDIR points into the test folder, so the demo stick made for the run, and its removal,
        // can be seen there.
        const pid_t child = spawn(
            program({"run", "--all-frames", "--duration", "86400s", "--scale", "4", "--force",
                     "--frames", frames.string(), "--animation", animation.string(), "--trace",
                     trace.string()}),
            {"TMPDIR=" + temporary.string()}, folder.path() / "out.txt", folder.path() / "err.txt");
        // The signal is sent only once at least 20 frames exist, so it lands in the middle of the
        // run. Waiting stops after 60 seconds.
        waitFor(
            [&] {
                return fs::exists(frames) && std::distance(fs::directory_iterator(frames),
                                                           fs::directory_iterator()) >= 20;
            },
            std::chrono::seconds(60));
        ASSERT_FALSE(fs::is_empty(temporary)) << "the demo stick is made in TMPDIR";
        ::kill(child, number);
        // Every frame of the day would take hours: it ends within the minute, or never.
        int status = 0;
        // Polling with WNOHANG keeps a child that hangs from blocking the test. If the child is
        // still running after the wait, it is killed and reaped so that no process outlives the
        // test.
        const bool ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                   std::chrono::seconds(60));
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "still running a minute after the signal";
        const std::string errors = fileText(folder.path() / "err.txt");
        // Both signals must end the program with the exit status 130.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << errors;
        // Each message names the interrupted run, the frames folder as incomplete, the animation
        // and the trace as not written, and the removed demo stick.
        for (const std::string& told : {std::string("quern run: interrupted at "),
                                        "--frames " + frames.string() + ": incomplete, ",
                                        "--animation " + animation.string() + ": not written",
                                        "--trace " + trace.string() + ": not written",
                                        std::string("the demo stick was removed")}) {
            EXPECT_NE(errors.find(told), std::string::npos) << told << "\n" << errors;
        }
        EXPECT_FALSE(fs::exists(animation));
        EXPECT_FALSE(fs::exists(trace));
        EXPECT_TRUE(fs::is_empty(temporary)) << "the demo stick is removed";
        // Every file left in the frames folder must be named "frame-…", so no half-written picture
        // stays under another name.
        std::vector<fs::path> pictures;
        for (const auto& entry : fs::directory_iterator(frames)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.starts_with("frame-")) << "nothing half-written is left: " << name;
            pictures.push_back(entry.path());
        }
        ASSERT_GE(pictures.size(), 20u);
        // The names are sorted, and the first and last frames are read as pictures. Reading them
        // shows they are whole. Scale 4 gives them a width of 480 × 4 = 1,920.
        std::sort(pictures.begin(), pictures.end());
        for (const fs::path& picture : {pictures.front(), pictures.back()}) {
            EXPECT_EQ(quern::readImage(picture).width, 480 * 4) << picture;
        }
    }
}

// Every frame of a day is millions of pictures: said before the run, and written only when a
// person at a terminal says yes (or --force); without a terminal it is refused.
TEST(CommandLine, FramesOfMoreThanAGigabyteAreWrittenOnlyWhenAgreedTo) {
    quern::TemporaryFolder folder("quern-cli-test-");
    const fs::path frames = folder.path() / "frames";
    const std::vector<std::string> words = {"run",    "--all-frames", "--duration",
                                            "86400s", "--frames",     frames.string()};
    const std::string estimate =
        "--frames " + frames.string() + ": 5,178,821 frame pictures of about ";
    // There are two environments: one where a person can answer the prompt and one without a
    // terminal.
    const quern::Environment terminal{true, false};
    const quern::Environment noTerminal{false, false};
    // There are three ways of not agreeing: no terminal at all, answering "n", and input ending at
    // the prompt. Each one exits with 1 and gives the size estimate. Each says "nothing was run",
    // prints nothing on the standard output and makes no frames folder.
    for (const auto& [input, environment, told] :
         {std::tuple{"", noTerminal, "--force writes them all the same"},
          std::tuple{"n\n", terminal, "Write them? [y/N] "},
          std::tuple{"", terminal, "not written (--force writes them without asking)"}}) {
        SCOPED_TRACE(told);
        const Outcome outcome = quern(words, input, environment);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(estimate), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(" GB in all"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(told), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("nothing was run"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(frames));
    }
    // Two seconds of them are not asked about.
    const Outcome small = quern(
        {"run", "--all-frames", "--duration", "2s", "--frames", frames.string()}, "", terminal);
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(small.err.find("Write them?"), std::string::npos) << small.err;
}

// `quern new` on a table of options: the folder it makes, the file the module reads as asked,
// and the refusals that leave the stick as it was.
TEST(NewProfile, MakesTheNextFreeFolderWithSettingsTheModuleReadsAsAsked) {
    // SAVEDATA and SAVEDATA_0 are taken, and a file named savedata_1 in lower case also blocks
    // SAVEDATA_1. So every profile made here lands in SAVEDATA_2.
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    stick.saveFolder("SAVEDATA_0", "name=Taken\n");
    stick.file("PSP/savedata_1", "a file in the way, in another letter case");
    quern::writePng(stick.path("moss.png"), quern::Image(80, 50, quern::rgba(40, 120, 60)));
    const std::string root = stick.root().string();
    // The settings must match exactly, with a key written only for an option that was given.
    // Colours are written in upper case. The name's two-byte character becomes a single byte in
    // the file. --position is split into gui-x and gui-y, and --switch-on-press becomes
    // ctrl-switch=true.
    const struct {
        std::vector<std::string> options;
        std::string settings;  // of the new folder, SAVEDATA_2
    } made[] = {
        {{"Moss"}, "name=Moss\n"},
        {{"Zo\xC3\xAB", "--border", "1f4d2b", "--box", "DDF2D0", "--text", "1F4D2B"},
         "name=Zo\x89\ncolor-border=1F4D2B\ncolor-box=DDF2D0\ncolor-text=1F4D2B\n"},
        {{"Tide", "--show", "select+up", "--position", "16,200", "--switch-on-press"},
         "name=Tide\nctrl-show=LA\ngui-x=16\ngui-y=200\nctrl-switch=true\n"},
        {{"Cross", "--show", "cross+square"}, "name=Cross\nctrl-show=FG\n"},
    };
    // --force takes L alone, and the check that ends the command says what it does.
    {
        // With --force, a show combination that includes L is written anyway. The check that ends
        // the command then reports it as a problem on the standard output.
        const Outcome forced =
            quern({"new", "--stick", root, "Lefty", "--show", "square+l", "--force"});
        ASSERT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(stick.read("PSP/SAVEDATA_2/XELQ20110315/profile.infos"),
                  "name=Lefty\nctrl-show=GI\n");
        EXPECT_NE(forced.out.find("problem: the show buttons hold Square+L"), std::string::npos)
            << forced.out;
        // The folder is removed after each case, so the next case also gets SAVEDATA_2.
        fs::remove_all(stick.path("PSP/SAVEDATA_2"));
    }
    for (const auto& c : made) {
        std::vector<std::string> words = {"new", "--stick", root};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {"--picture", stick.path("moss.png").string()});
        const Outcome outcome = quern(words);
        SCOPED_TRACE(outcome.out + outcome.err);
        ASSERT_EQ(outcome.status, 0);
        EXPECT_EQ(stick.read("PSP/SAVEDATA_2/XELQ20110315/profile.infos"), c.settings);
        // The picture file has the same 4,854 bytes as the output of `quern picture`, even though
        // this input is 80x50.
        EXPECT_EQ(stick.read("PSP/SAVEDATA_2/XELQ20110315/profile.bmp").size(), 54u + 4800);
        EXPECT_NE(outcome.out.find("Made PSP/SAVEDATA_2"), std::string::npos);
        // A profile made from valid options passes the closing check with no problem reported.
        EXPECT_EQ(outcome.out.find(": problem:"), std::string::npos) << "check finds nothing wrong";
        fs::remove_all(stick.path("PSP/SAVEDATA_2"));
    }
    // Each refusal exits non-zero and gives its reason on the error stream. It leaves the stick
    // byte for byte as this snapshot. --force does not override L and R together.
    const auto before = stick.snapshot();
    const struct {
        std::vector<std::string> options;
        std::string message;
    } refused[] = {
        {{"A name far too long"}, "the name has 19 glyphs; the overlay shows at most 15"},
        {{"Tick \xE2\x9C\x93"}, "has no glyph in the console's font"},
        {{"Note \xE2\x99\xAA"}, "the font's glyph of a line end"},
        {{"Moss", "--box", "green"}, "--box green: not six hexadecimal digits RRGGBB"},
        {{"Moss", "--show", "l+r"}, "L and R together stop the module"},
        {{"Moss", "--show", "l+r", "--force"}, "L and R together stop the module"},
        {{"Moss", "--show", "square+l"}, "the first tap of R to step is L and R together"},
        {{"Moss", "--show", "r"}, "it steps to the next profile as soon as it opens"},
        {{"Moss", "--position", "400,10"}, "--position 400,10: expected X,Y"},
        {{"Moss", "--picture", root + "/none.png"}, "none.png"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> words = {"new", "--stick", root};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const Outcome outcome = quern(words);
        SCOPED_TRACE(c.message);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(stick.snapshot(), before) << "nothing is made";
    }
}

// edit keeps keys it does not know and changes only the options given. It rewrites CRLF line ends
// as LF, and the changed keys come after the kept ones. An edit that changes nothing exits with 2.
TEST(NewProfile, EditChangesOnlyWhatIsGiven) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    stick.saveFolder("SAVEDATA_4", "name=Old\r\ncolor-box=FFFFFF\r\nunknown=kept\r\n");
    const Outcome outcome = quern(
        {"edit", "--stick", stick.root().string(), "Old", "--name", "New", "--box", "123456"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(stick.read("PSP/SAVEDATA_4/XELQ20110315/profile.infos"),
              "unknown=kept\nname=New\ncolor-box=123456\n");
    const Outcome nothing = quern({"edit", "--stick", stick.root().string(), "New"});
    EXPECT_EQ(nothing.status, 2);
}

TEST(CommandLine, CheckAndRunSpeakJsonInTheShapeOfList) {
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    stick.saveFolder("SAVEDATA_0", "Name=Second\n");
    const Outcome check = quern({"check", "--stick", stick.root().string(), "--json"});
    EXPECT_EQ(check.status, 1);
    const auto findings = nlohmann::json::parse(check.out);
    EXPECT_EQ(findings.at("problems"), 1);
    const auto problem =
        std::find_if(findings.at("findings").begin(), findings.at("findings").end(),
                     [](const auto& finding) { return finding.at("severity") == "problem"; });
    ASSERT_NE(problem, findings.at("findings").end());
    EXPECT_EQ(problem->at("file"), "PSP/SAVEDATA_0/XELQ20110315/profile.infos");
    EXPECT_EQ(problem->at("line"), 1);

    // run --json with no stick reports the 20 seconds of virtual time and each profile's folder
    // and show buttons. It also reports the single switch the demo makes by then.
    const Outcome run = quern({"run", "--json", "--duration", "20s"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary.at("virtualSeconds"), 20.0);
    EXPECT_EQ(summary.at("profiles").at(0).at("folder"), "SAVEDATA");
    EXPECT_TRUE(summary.at("profiles").at(0).contains("showButtons"));
    EXPECT_EQ(summary.at("switches").size(), 1u) << "the demo switches once by 20s";
}

}  // namespace
