// `quern play` in a real window on a virtual X display (Xvfb) of a 1280 x 800 screen: keys sent
// with xdotool open the overlay and step it, F12 saves numbered pictures of the window, letting
// go switches on the stick and the panel tells how; a switch made from the command line meanwhile
// starts the console again; and without a display it refuses at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "companion/stick_safety.h"
#include "run/play_panel.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::fileText;
using testing_support::spawn;
using testing_support::TempStick;
using testing_support::waitFor;

constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 800;
constexpr int WINDOW_WIDTH = 480 + quern::PANEL_WIDTH;
constexpr int WINDOW_HEIGHT = 272;

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A virtual X display of its own for the test, ended with it.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        for (number_ = 50 + ::getpid() % 400; fs::exists(socket()); ++number_) {
        }
        const std::string screen =
            std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
        pid_ = spawn({"Xvfb", name(), "-screen", "0", screen, "-nolisten", "tcp"}, {});
        ready_ = waitFor([this] { return fs::exists(socket()); }, 10s);
    }
    ~VirtualDisplay() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    std::string name() const { return ":" + std::to_string(number_); }
    int run(const std::string& command) const {
        return std::system(("DISPLAY=" + name() + " " + command).c_str());
    }
    // What `command` prints.
    std::string output(const std::string& command) const {
        std::string text;
        if (FILE* pipe = ::popen(("DISPLAY=" + name() + " " + command).c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                text += buffer;
            }
            ::pclose(pipe);
        }
        return text;
    }

  private:
    fs::path socket() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }
    int number_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Where the window lies on the screen, as the X server has it.
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<Placement> placementOf(const VirtualDisplay& display) {
    const std::string text =
        display.output("xdotool search --sync --name 'quern play' getwindowgeometry 2>/dev/null");
    std::smatch found;
    if (!std::regex_search(text, found,
                           std::regex(R"(Position: (-?\d+),(-?\d+)[^]*Geometry: (\d+)x(\d+))"))) {
        return std::nullopt;
    }
    return Placement{std::stoi(found[1]), std::stoi(found[2]), std::stoi(found[3]),
                     std::stoi(found[4])};
}

// `quern play` on a stick in a child process, its output and errors in files.
class PlayWindow {
  public:
    PlayWindow(const VirtualDisplay& display, const TempStick& stick,
               std::vector<std::string> options)
        : display_(display) {
        std::vector<std::string> words = {QUERN_PROGRAM,         "play",   "--stick",
                                          stick.root().string(), "--from", "14.6s"};
        words.insert(words.end(), options.begin(), options.end());
        // SDL's system libraries leave a few bytes for the process's end; they are not ours.
        pid_ = spawn(words, {"DISPLAY=" + display.name(), "ASAN_OPTIONS=detect_leaks=0"},
                     files_.path() / "out.txt", files_.path() / "err.txt");
        shown_ = display.run(
                     "xdotool search --sync --name 'quern play' windowfocus --sync "
                     ">/dev/null 2>&1") == 0;
    }
    ~PlayWindow() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool shown() const { return shown_; }
    std::string out() const { return fileText(files_.path() / "out.txt"); }
    std::string err() const { return fileText(files_.path() / "err.txt"); }
    // True once the window's output holds `text`.
    bool says(const std::string& text) const {
        return waitFor([&] { return out().find(text) != std::string::npos; }, 5s);
    }
    void keys(const std::string& words) const { display_.run("xdotool " + words); }
    // Square held, R tapped: the overlay open on entry 1.
    void openOnEntryOne() const {
        keys("keydown a");
        std::this_thread::sleep_for(400ms);
        keys("key w");
        std::this_thread::sleep_for(500ms);
    }
    int close() {
        keys("key Escape");
        const int status = testing_support::exitStatus(pid_);
        pid_ = -1;
        return status;
    }

  private:
    const VirtualDisplay& display_;
    quern::TemporaryFolder files_{"quern-play-test-"};
    pid_t pid_ = -1;
    bool shown_ = false;
};

#ifdef QUERN_WITH_SDL
#define SKIP_WITHOUT_A_VIRTUAL_DISPLAY()                                                        \
    if (!onPath("Xvfb") || !onPath("xdotool")) {                                                \
        GTEST_SKIP() << "Xvfb and xdotool (Debian xvfb, xdotool) are needed to drive a window"; \
    }
#else
#define SKIP_WITHOUT_A_VIRTUAL_DISPLAY() GTEST_SKIP() << "this quern is built without SDL2"
#endif

// The window at the scale it starts with fits the screen; F12 saves numbered pictures of all of
// it; the panel marks the selected entry; letting go switches and the panel says so.
TEST(Play, TheWholeWindowFitsTheScreenAndTellsTheSelectionAndTheSwitch) {
    SKIP_WITHOUT_A_VIRTUAL_DISPLAY();
    const VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    constexpr uint32_t MAGENTA = quern::rgba(255, 0, 255);
    stick.saveFolder("SAVEDATA_1", "name=Other\ncolor-box=FF00FF\n");
    quern::TemporaryFolder files("quern-play-test-");
    const fs::path shot = files.path() / "shot.png";
    PlayWindow play(display, stick, {"--screenshot", shot.string()});
    ASSERT_TRUE(play.shown()) << play.err();

    const auto placement = placementOf(display);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->width, WINDOW_WIDTH) << "1408 pixels of --scale 2 are too wide";
    EXPECT_EQ(placement->height, WINDOW_HEIGHT);
    EXPECT_GE(placement->x, 0);
    EXPECT_GE(placement->y, 0);
    EXPECT_LE(placement->x + placement->width, SCREEN_WIDTH);
    EXPECT_LE(placement->y + placement->height, SCREEN_HEIGHT);

    play.openOnEntryOne();
    play.keys("key F12");
    const fs::path first = files.path() / "shot-1.png";
    ASSERT_TRUE(waitFor([&] { return fs::exists(first); }, 5s)) << play.err();
    const std::string firstBytes = fileText(first);
    play.keys("keyup a");
    EXPECT_TRUE(play.says("switch to SAVEDATA_1: done")) << play.out();
    play.keys("key F12");
    EXPECT_TRUE(waitFor([&] { return fs::exists(files.path() / "shot-2.png"); }, 5s))
        << "a second picture does not replace the first";
    EXPECT_EQ(fileText(first), firstBytes);
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(play.close(), 0) << play.err();

    EXPECT_EQ(stick.read("PSP/SAVEDATA/XELQ20110315/profile.infos"),
              "name=Other\ncolor-box=FF00FF\n");
    EXPECT_FALSE(stick.exists(quern::companion::IntentRecord::FILE_NAME));
    EXPECT_FALSE(stick.exists(quern::companion::StickLock::FILE_NAME));
    const quern::Image picture = quern::readImage(first);
    ASSERT_EQ(picture.width, WINDOW_WIDTH) << "the picture is the whole window";
    ASSERT_EQ(picture.height, WINDOW_HEIGHT);
    size_t magenta = 0;
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            magenta += picture.at(x, y) == MAGENTA;
        }
    }
    // The name box is 126 x 16 less its frame and the name's own pixels.
    EXPECT_GT(magenta, 1000u) << "the overlay of entry 1 is on the screen";
    // The panel lists entry 0 from y = 18 and entry 1 from y = 40, 22 pixels each; the selected
    // one is marked across the panel's width.
    EXPECT_NE(picture.at(WINDOW_WIDTH - 2, 25), quern::PANEL_SELECTED);
    EXPECT_EQ(picture.at(WINDOW_WIDTH - 2, 45), quern::PANEL_SELECTED);
}

// A --scale whose window the screen cannot show opens at the largest that fits, and says so.
TEST(Play, AScaleTooLargeForTheScreenOpensAtTheLargestThatFits) {
    SKIP_WITHOUT_A_VIRTUAL_DISPLAY();
    const VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    PlayWindow play(display, stick, {"--scale", "3"});
    ASSERT_TRUE(play.shown()) << play.err();
    const auto placement = placementOf(display);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->width, WINDOW_WIDTH);
    EXPECT_TRUE(
        play.says("--scale 3 makes a window of 2112 x 816, more than the screen's 1280 x "
                  "800 shows; it opens at --scale 1"))
        << play.out();
    EXPECT_EQ(play.close(), 0) << play.err();
}

// The module's table is read when it starts and after its own switches: a switch made by another
// command while the window is open would leave it naming folders that are gone. The console
// starts again over the changed stick, and the next switch in the window is done, not undone.
// A switch while another command holds the stick is refused, and the panel says so.
TEST(Play, TheConsoleStartsAgainWhenAnotherCommandChangesTheStick) {
    SKIP_WITHOUT_A_VIRTUAL_DISPLAY();
    const VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    stick.saveFolder("SAVEDATA_1", "name=One\n");
    stick.saveFolder("SAVEDATA_2", "name=Two\n");
    PlayWindow play(display, stick, {});
    ASSERT_TRUE(play.shown()) << play.err();

    const pid_t other =
        spawn({QUERN_PROGRAM, "switch", "--stick", stick.root().string(), "--yes", "SAVEDATA_1"},
              {"ASAN_OPTIONS=detect_leaks=0"}, "/dev/null", "/dev/null");
    ASSERT_EQ(testing_support::exitStatus(other), 0);
    ASSERT_TRUE(play.says("the stick changed outside play: the console started again over it"))
        << play.out();
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA_1");

    play.openOnEntryOne();
    play.keys("keyup a");
    EXPECT_TRUE(play.says(": done")) << play.out();
    EXPECT_EQ(play.out().find("undone"), std::string::npos) << play.out();
    EXPECT_NE(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA_1");

    {
        const sim::MemoryStick held(stick.root());
        const quern::companion::StickLock lock(held);
        const auto before = stick.snapshot();
        std::this_thread::sleep_for(400ms);  // the module sleeps a while after a switch
        play.openOnEntryOne();
        play.keys("keyup a");
        EXPECT_TRUE(play.says("refused: ")) << play.out();
        EXPECT_NE(play.out().find("is working on this stick right now"), std::string::npos)
            << play.out();
        EXPECT_EQ(stick.snapshot(), before);
    }
    EXPECT_EQ(play.close(), 0) << play.err();
    size_t saves = 0;
    for (const auto& [path, content] : stick.snapshot()) {
        saves += path.ends_with("GAME0001/DATA.BIN");
    }
    EXPECT_EQ(saves, 3u) << "no save data lost";
    EXPECT_TRUE(stick.exists("PSP/SAVEDATA"));
    EXPECT_FALSE(stick.exists(quern::companion::IntentRecord::FILE_NAME));
}

// Without a display SDL would draw where nobody sees: the window is refused at once.
TEST(Play, WithoutADisplayItRefusesAtOnce) {
#ifndef QUERN_WITH_SDL
    GTEST_SKIP() << "this quern is built without SDL2";
#endif
    int unused = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused))) {
        ++unused;
    }
    for (const std::vector<std::string>& environment :
         {std::vector<std::string>{"-u", "DISPLAY"},
          std::vector<std::string>{"DISPLAY=:" + std::to_string(unused)}}) {
        SCOPED_TRACE(environment.back());
        quern::TemporaryFolder files("quern-play-test-");
        std::vector<std::string> words = {"env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"};
        words.insert(words.end(), environment.begin(), environment.end());
        words.insert(words.end(), {"ASAN_OPTIONS=detect_leaks=0", QUERN_PROGRAM, "play"});
        const pid_t play = spawn(words, {}, files.path() / "out.txt", files.path() / "err.txt");
        int status = 0;
        const bool ended = waitFor([&] { return ::waitpid(play, &status, WNOHANG) == play; }, 30s);
        if (!ended) {
            ::kill(play, SIGKILL);
            ::waitpid(play, &status, 0);
        }
        ASSERT_TRUE(ended) << "still running without a window";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_NE(fileText(files.path() / "err.txt")
                      .find("quern play: no display to show the window on: "),
                  std::string::npos)
            << fileText(files.path() / "err.txt");
    }
}

}  // namespace
