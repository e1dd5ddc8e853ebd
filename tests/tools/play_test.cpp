// `quern play` in a real window on a virtual X display (Xvfb): keys sent with xdotool open the
// overlay and step it, F12 saves the window's picture, and letting go switches on the stick.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "run/demo_stick.h"
#include "run/play_panel.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::spawn;
using testing_support::waitFor;

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A virtual X display of its own for the test, ended with it.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        for (number_ = 50 + ::getpid() % 400; fs::exists(socket()); ++number_) {
        }
        pid_ = spawn({"Xvfb", name(), "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, {});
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

  private:
    fs::path socket() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }
    int number_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(Play, AWindowDrivenByTheKeyboardShowsTheOverlayAndSwitches) {
#ifndef QUERN_WITH_SDL
    GTEST_SKIP() << "this quern is built without SDL2";
#endif
    if (!onPath("Xvfb") || !onPath("xdotool")) {
        GTEST_SKIP() << "Xvfb and xdotool (Debian xvfb, xdotool) are needed to drive a window";
    }
    const VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    testing_support::TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    constexpr uint32_t MAGENTA = quern::rgba(255, 0, 255);
    stick.saveFolder("SAVEDATA_1", "name=Other\ncolor-box=FF00FF\n");
    quern::TemporaryFolder files("quern-play-test-");
    const fs::path shot = files.path() / "shot.png";
    // SDL's system libraries leave a few bytes for the process's end; they are not ours.
    const pid_t play = spawn({QUERN_PROGRAM, "play", "--stick", stick.root().string(),
                              "--screenshot", shot.string(), "--scale", "1", "--from", "14.6s"},
                             {"DISPLAY=" + display.name(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(display.run("xdotool search --sync --name 'quern play' windowfocus --sync "
                          ">/dev/null 2>&1"),
              0);
    // Square held opens the overlay; R steps to entry 1, whose box is magenta.
    display.run("xdotool keydown a");
    std::this_thread::sleep_for(400ms);
    display.run("xdotool key w");
    std::this_thread::sleep_for(500ms);
    display.run("xdotool key F12");
    ASSERT_TRUE(waitFor([&] { return fs::exists(shot); }, 5s));
    display.run("xdotool keyup a");
    EXPECT_TRUE(waitFor([&] { return stick.exists("PSP/SAVEDATA_0"); }, 5s))
        << "letting go of Square switches";
    display.run("xdotool key Escape");
    EXPECT_EQ(testing_support::exitStatus(play), 0);

    EXPECT_EQ(stick.read("PSP/SAVEDATA/XELQ20110315/profile.infos"),
              "name=Other\ncolor-box=FF00FF\n");
    const quern::Image picture = quern::readImage(shot);
    ASSERT_EQ(picture.width, 480 + quern::PANEL_WIDTH);
    ASSERT_EQ(picture.height, 272);
    size_t magenta = 0;
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            magenta += picture.at(x, y) == MAGENTA;
        }
    }
    // The name box is 126 x 16 less its frame and the name's own pixels.
    EXPECT_GT(magenta, 1000u) << "the overlay of entry 1 is on the screen";
}

}  // namespace
