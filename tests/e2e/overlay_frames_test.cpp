// What a person sees: frames captured at the vertical blanks of a whole worker run, from the
// splash to an overlay stepped to a neighbour, checked at the pixels that tell them apart.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "bmp_file.h"
#include "console.h"
#include "layout_name.h"
#include "module_runs.h"
#include "pictures/picture_slots.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"
#include "temp_stick.h"

namespace {

using testing_support::BmpFields;
using testing_support::TempStick;

constexpr uint32_t RED = 0xFF0000FF;
constexpr uint32_t GREEN = 0xFF00FF00;
constexpr uint32_t BLUE = 0xFFFF0000;
// Colours whose channels are 0 or 255, which every pixel format keeps as they are.
constexpr uint32_t GAME = 0xFFFF00FF;
constexpr uint32_t FRAME_COLOR = 0xFF000000;  // the default border colour frames every picture
constexpr uint32_t SECOND = 1'000'000;

// Entry 0's default position: the overlay's top-left corner.
constexpr int GX = 353;
constexpr int GY = 215;

// In every pixel format and row width the display may show (format, width).
class OverlayFramesTest : public ::testing::TestWithParam<std::pair<int, int>> {
  protected:
    void SetUp() override {
        console.display().setPixelFormat(GetParam().first);
        console.display().setBufferWidth(GetParam().second);
        profile("SAVEDATA", "name=Red\ncolor-box=FFFF00\n", RED);
        profile("SAVEDATA_1", "name=Green\n", GREEN);
        profile("SAVEDATA_2", "name=Blue\n", BLUE);
        console.display().setGamePicture(std::vector<uint32_t>(480 * 272, GAME));
        console.display().setFrameSink(
            [this](const sim::Frame& frame) { frames[frame.time] = frame; });
    }

    // The same run on the module file must show the same frames.
    void TearDown() override {
        if (const auto difference = run.replayOnModuleFile()) {
            ADD_FAILURE() << "the module file differs: " << *difference;
        }
    }

    void profile(const std::string& folder, const std::string& settings, uint32_t color) {
        stick.saveFolder(folder, settings);
        stick.file("PSP/" + folder + "/XELQ20110315/profile.bmp",
                   testing_support::bmpFile(BmpFields{}, [color](int, int) { return color; }));
    }

    // The frame on screen at `time`: the last one captured at or before it.
    const sim::Frame& at(uint64_t time) {
        auto after = frames.upper_bound(time);
        EXPECT_NE(after, frames.begin());
        return std::prev(after)->second;
    }

    TempStick stick;
    testing_support::DifferentialRun run{stick};
    sim::Console& console = run.console();
    std::map<uint64_t, sim::Frame> frames;
};

TEST_P(OverlayFramesTest, TheSplashThenTheOverlaySteppingToItsNeighbour) {
    console.controller().press(15 * SECOND, BUTTON_SQUARE);
    console.controller().tap(15 * SECOND + 500'000, BUTTON_R_TRIGGER, 100'000);
    run.start();
    console.runUntil(17 * SECOND);

    // Before the splash: only the game.
    EXPECT_EQ(at(11 * SECOND).at(GX + 63, GY + 20), GAME);

    // The splash: the active profile alone, no neighbours.
    const sim::Frame& splash = at(13 * SECOND);
    EXPECT_EQ(splash.at(GX + 63, GY + 20), RED) << "the active picture";
    EXPECT_EQ(splash.at(GX + 43, GY), FRAME_COLOR) << "its frame";
    EXPECT_EQ(splash.at(GX + 1, GY + 41), 0xFF00FFFF) << "the box in the active profile's colour";
    EXPECT_EQ(splash.at(GX + 22, GY + 30), GAME) << "no previous profile";
    EXPECT_EQ(splash.at(GX + 104, GY + 30), GAME) << "no next profile during the splash";

    // Between the splash and the opening: the game alone again.
    EXPECT_EQ(at(14 * SECOND + 800'000).at(GX + 63, GY + 20), GAME);

    // Open on entry 0: the next profile's upper rows beside it.
    const sim::Frame& open = at(15 * SECOND + 300'000);
    EXPECT_EQ(open.at(GX + 63, GY + 20), RED);
    EXPECT_EQ(open.at(GX + 104, GY + 30), GREEN) << "the next profile's upper rows";
    EXPECT_EQ(open.at(GX + 104, GY + 10), GAME) << "above the neighbour's 25 rows the game shows";
    EXPECT_EQ(open.at(GX + 22, GY + 30), GAME) << "there is no entry before 0";

    // After R: entry 1 selected, entry 0 to the left, entry 2 to the right, the box in entry 1's
    // (default) colours.
    const sim::Frame& stepped = at(16 * SECOND + 500'000);
    EXPECT_EQ(stepped.at(GX + 63, GY + 20), GREEN);
    EXPECT_EQ(stepped.at(GX + 22, GY + 30), RED);
    EXPECT_EQ(stepped.at(GX + 104, GY + 30), BLUE);
    EXPECT_EQ(stepped.at(GX + 42, GY + 30), GAME) << "the one-pixel gap between pictures";
    EXPECT_EQ(stepped.at(GX + 1, GY + 41), 0xFFFFFFFF) << "the selected profile's box colour";
    int nameStrokes = 0;
    for (int y = GY + 44; y < GY + 52; ++y) {
        for (int x = GX + 43; x < GX + 83; ++x) {  // "Green": five cells from gx + 43
            nameStrokes += stepped.at(x, y) == 0xFF000000;
        }
    }
    EXPECT_GT(nameStrokes, 40) << "the name drawn in black";
}

std::string layoutName(const ::testing::TestParamInfo<std::pair<int, int>>& layout) {
    return testing_support::layoutName(layout.param.first, layout.param.second);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OverlayFramesTest,
                         ::testing::Values(std::make_pair(sim::Display::PIXEL_FORMAT_8888, 512),
                                           std::make_pair(sim::Display::PIXEL_FORMAT_5650, 512),
                                           std::make_pair(sim::Display::PIXEL_FORMAT_5551, 600),
                                           std::make_pair(sim::Display::PIXEL_FORMAT_4444, 1024)),
                         layoutName);

}  // namespace
