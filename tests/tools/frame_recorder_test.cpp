// Which frames are written as pictures, under which names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "display.h"
#include "run/demo_stick.h"
#include "run/frame_recorder.h"

namespace {

using quern::FrameRecorder;
using quern::FrameSelection;
using sim::Display;
using sim::Frame;

constexpr uint32_t GAME = 0xFF402010;
constexpr uint32_t OVERLAY = 0xFF00FFFF;

// Frame `index` as the display captures it: the game, or the game with a mark at (5, 7).
Frame frame(uint64_t index, bool marked) {
    Frame f{index, Display::vblankTime(index),
            std::vector<uint32_t>(Frame::WIDTH * Frame::HEIGHT, GAME)};
    if (marked) {
        f.pixels[7 * Frame::WIDTH + 5] = OVERLAY;
    }
    return f;
}

class FrameRecorderTest : public ::testing::Test {
  protected:
    // Frames 1 to 6: plain, plain, marked, marked, plain, plain.
    void play(FrameRecorder& recorder, uint64_t end = Display::vblankTime(6)) {
        for (uint64_t i = 1; i <= 6; ++i) {
            recorder(frame(i, i == 3 || i == 4));
        }
        recorder.finish(end);
    }
    std::vector<std::string> names(const FrameRecorder& recorder) const {
        std::vector<std::string> out;
        for (const auto& path : recorder.written()) {
            EXPECT_EQ(path.parent_path(), folder.path());
            EXPECT_TRUE(std::filesystem::exists(path)) << path;
            out.push_back(path.filename().string());
        }
        return out;
    }
    std::string nameOf(uint64_t index) const {
        return quern::frameFileName(Display::vblankTime(index));
    }

    quern::TemporaryFolder folder{"quern-frames-test-"};
};

TEST_F(FrameRecorderTest, ByDefaultTheFirstFrameAndEachChangeAreWritten) {
    FrameRecorder recorder(folder.path(), FrameSelection::Changed);
    play(recorder);
    EXPECT_EQ(names(recorder), (std::vector<std::string>{nameOf(1), nameOf(3), nameOf(5)}));
    const quern::Image marked = quern::readImage(recorder.written()[1]);
    EXPECT_EQ(marked.width, Frame::WIDTH);
    EXPECT_EQ(marked.height, Frame::HEIGHT);
    EXPECT_EQ(marked.at(5, 7), OVERLAY);
    EXPECT_EQ(marked.at(6, 7), GAME);
    EXPECT_EQ(quern::readImage(recorder.written()[2]).at(5, 7), GAME);
}

TEST_F(FrameRecorderTest, AllFramesWritesOneForEachVerticalBlank) {
    FrameRecorder recorder(folder.path(), FrameSelection::All);
    play(recorder);
    EXPECT_EQ(recorder.written().size(), 6u);
}

// Pictures are written on a thread of their own, a run of identical frames encoded once, and
// only a few different ones may wait: every file must still hold its own frame, in order.
TEST_F(FrameRecorderTest, EveryPictureHoldsItsOwnFrameWhenManyWaitToBeWritten) {
    FrameRecorder recorder(folder.path(), FrameSelection::All);
    constexpr uint64_t FRAMES = 40;
    for (uint64_t i = 1; i <= FRAMES; ++i) {
        Frame f = frame(i, false);
        // Frames come in pairs: the second of each shows the same and says so.
        const uint64_t pair = (i + 1) / 2;
        f.pixels[pair] = OVERLAY;
        f.sameAsBefore = i % 2 == 0;
        recorder(f);
    }
    recorder.finish(Display::vblankTime(FRAMES));
    ASSERT_EQ(recorder.written().size(), FRAMES);
    for (uint64_t i = 1; i <= FRAMES; ++i) {
        const auto& path = recorder.written()[i - 1];
        EXPECT_EQ(path.filename().string(), nameOf(i));
        const quern::Image picture = quern::readImage(path);
        const uint64_t pair = (i + 1) / 2;
        EXPECT_EQ(picture.at(static_cast<int>(pair), 0), OVERLAY) << path;
        EXPECT_EQ(picture.at(static_cast<int>(pair + 1), 0), GAME) << path;
    }
}

// A run asked to stop does not wait for its writer: the frames still waiting are given up, those
// handed in afterwards are dropped, and what was written is whole pictures, the earliest frames.
TEST_F(FrameRecorderTest, AStopGivesUpTheFramesWaitingAndDropsTheRest) {
    std::atomic<bool> stop{false};
    FrameRecorder recorder(folder.path(), FrameSelection::All);
    recorder.setScale(4);  // slow to encode, so that frames wait
    recorder.setStop(&stop);
    constexpr uint64_t BEFORE_STOP = 20;
    for (uint64_t i = 1; i <= 2 * BEFORE_STOP; ++i) {
        stop = i > BEFORE_STOP;
        recorder(frame(i, i % 2 == 0));  // each differs from the one before
    }
    recorder.finish(Display::vblankTime(2 * BEFORE_STOP));
    EXPECT_TRUE(recorder.incomplete());
    const std::vector<std::string> written = names(recorder);
    EXPECT_LT(written.size(), BEFORE_STOP) << "the frames waiting were given up";
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i], nameOf(i + 1));
        EXPECT_EQ(quern::readImage(recorder.written()[i]).width, 4 * Frame::WIDTH);
    }
}

TEST_F(FrameRecorderTest, AChosenTimeGetsTheFrameOnScreenThen) {
    // Before the first blank: the first frame. Between blanks: the earlier one. Exactly at a
    // blank: that blank's frame. Two times within one frame: one picture. After the last blank:
    // the last frame, once the run is over.
    const std::vector<uint64_t> times = {Display::vblankTime(4) + 100, 10, Display::vblankTime(3),
                                         Display::vblankTime(3) + 5, Display::vblankTime(6) + 2000};
    FrameRecorder recorder(folder.path(), FrameSelection::AtTimes, times);
    play(recorder, Display::vblankTime(6) + 5000);
    EXPECT_EQ(names(recorder),
              (std::vector<std::string>{nameOf(1), nameOf(3), nameOf(4), nameOf(6)}));
}

TEST_F(FrameRecorderTest, NamesCarryTheVirtualTimeAndSortInTimeOrder) {
    EXPECT_EQ(quern::frameFileName(16'683), "frame-000000.016s.png");
    EXPECT_EQ(quern::frameFileName(12'012'012), "frame-000012.012s.png");
    EXPECT_EQ(quern::frameFileName(86'400'000'000), "frame-086400.000s.png");
    std::vector<std::string> names;
    for (uint64_t i = 1; i < 20'000; i += 997) {
        names.push_back(quern::frameFileName(Display::vblankTime(i)));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST_F(FrameRecorderTest, AFailureToWriteIsKeptAndStopsTheWriting) {
    FrameRecorder recorder(folder.path() / "gone", FrameSelection::All);
    play(recorder);
    EXPECT_TRUE(recorder.written().empty());
    ASSERT_TRUE(recorder.error());
    EXPECT_NE(recorder.error()->find("gone"), std::string::npos) << *recorder.error();
}

}  // namespace
