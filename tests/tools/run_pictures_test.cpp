// Watching a run: the selection after each step in the report, the animation decoded back frame
// by frame against the frame pictures, and the contact sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "run/animation.h"
#include "run/demo_stick.h"
#include "run/run_command.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using quern::RunOptions;

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The frame pictures of a folder by their time in milliseconds.
std::map<uint64_t, fs::path> framesByTime(const fs::path& folder) {
    std::map<uint64_t, fs::path> frames;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();  // frame-SSSSSS.mmms.png
        frames[std::stoull(name.substr(6, 6)) * 1000 + std::stoull(name.substr(13, 3))] =
            entry.path();
    }
    return frames;
}

class RunPicturesTest : public ::testing::Test {
  protected:
    int run(const RunOptions& options) {
        out.str("");
        err.str("");
        return quern::runCommand(options, out, err);
    }
    quern::TemporaryFolder files{"quern-pictures-test-"};
    std::ostringstream out;
    std::ostringstream err;
};

// The report names the entry selected after each step, also where the pictures read for two
// selections are the same (a table of two: entry 0 and 1 each read both).
TEST_F(RunPicturesTest, TheReportNamesTheSelectionAfterEachStep) {
    testing_support::TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Main\n");
    stick.saveFolder("SAVEDATA_1", "name=Other\n");
    std::ofstream(files.path() / "steps.txt") << "15s hold square\n15.6s tap r\n16.2s tap l\n16.8s "
                                                 "tap r\n17.5s release square\n20s end\n";
    RunOptions o;
    o.stick = stick.root();
    o.script = files.path() / "steps.txt";
    ASSERT_EQ(run(o), 0) << err.str();
    const std::string report = out.str();
    for (const std::string line : {
             "overlay open: entry 0, SAVEDATA (\"Main\") selected\n",
             "step: entry 1, SAVEDATA_1 (\"Other\") selected\n",
             "step: entry 0, SAVEDATA (\"Main\") selected\n",
         }) {
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    }
    EXPECT_EQ(report.find("step: entry 0"), report.rfind("step: entry 0")) << report;
    EXPECT_NE(report.find("16.8"), std::string::npos);
    EXPECT_NE(report.find("SAVEDATA_1 (\"Other\") is now the active save data; the former one "
                          "(\"Main\") is stored as SAVEDATA_0"),
              std::string::npos)
        << "the names of a step before a switch follow their folders: " << report;
}

// Lossless and timed as shown: every picture of the animation is the frame picture of its
// time, pixel for pixel, held until the next one.
TEST_F(RunPicturesTest, TheAnimationIsEveryChangedFrameHeldAsLongAsItWasShown) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        RunOptions o;
        o.duration = "20s";
        o.frames = files.path() / ("frames" + std::to_string(scale));
        o.animation = files.path() / ("run" + std::to_string(scale) + ".webp");
        o.scale = scale;
        ASSERT_EQ(run(o), 0) << err.str();
        const std::map<uint64_t, fs::path> frames = framesByTime(*o.frames);
        const std::vector<quern::DecodedFrame> decoded =
            quern::decodeAnimation(bytesOf(*o.animation));
        ASSERT_EQ(decoded.size(), frames.size());
        auto frame = frames.begin();
        for (size_t i = 0; i < decoded.size(); ++i, ++frame) {
            const quern::Image picture = quern::readImage(frame->second);
            ASSERT_EQ(decoded[i].picture.width, 480 * scale);
            EXPECT_EQ(decoded[i].picture.pixels, picture.pixels) << frame->second;
            const uint64_t next =
                std::next(frame) == frames.end() ? 20'000 : std::next(frame)->first;
            EXPECT_NEAR(decoded[i].durationMs, static_cast<int>(next - frame->first), 1)
                << frame->second;
        }
        EXPECT_LT(fs::file_size(*o.animation), 2u * 1024 * 1024);
    }
}

TEST_F(RunPicturesTest, TheContactSheetShowsTheFramesThatMatterWithCaptions) {
    RunOptions o;
    o.frames = files.path() / "frames";
    o.contactSheet = files.path() / "sheet.png";
    ASSERT_EQ(run(o), 0) << err.str();
    // The demo: the splash; two overlays with three steps each and a switch; one that closes.
    EXPECT_NE(out.str().find("Contact sheet: " + o.contactSheet->string() + ", 13 frames"),
              std::string::npos)
        << out.str();
    const quern::Image sheet = quern::readImage(*o.contactSheet);
    constexpr int MARGIN = 8;
    const int cellWidth = 480 + MARGIN;
    ASSERT_EQ(sheet.width, MARGIN + 3 * cellWidth);
    const int cellHeight = (sheet.height - MARGIN) / 5;
    // The second cell is the overlay's opening at 15.065s: the frame on screen then.
    const std::map<uint64_t, fs::path> frames = framesByTime(*o.frames);
    const quern::Image opening = quern::readImage(std::prev(frames.upper_bound(15'065))->second);
    for (int y = 0; y < 272; y += 17) {
        for (int x = 0; x < 480; x += 13) {
            ASSERT_EQ(sheet.at(MARGIN + cellWidth + x, MARGIN + y), opening.at(x, y))
                << x << ", " << y;
        }
    }
    // Under each picture its caption, in the font's pixels of the caption colours.
    size_t captionPixels = 0;
    for (int y = MARGIN + 272; y < MARGIN + cellHeight; ++y) {
        for (int x = MARGIN + cellWidth; x < MARGIN + 2 * cellWidth; ++x) {
            captionPixels += sheet.at(x, y) != sheet.at(0, 0);
        }
    }
    EXPECT_GT(captionPixels, 500u);
}

// The standard output carries the report, so the pictures of a run are never written there;
// refused before anything runs.
TEST_F(RunPicturesTest, PicturesAreNeverWrittenToTheStandardOutput) {
    for (const bool animation : {true, false}) {
        RunOptions o;
        (animation ? o.animation : o.contactSheet) = "-";
        EXPECT_EQ(run(o), 1);
        EXPECT_NE(err.str().find(std::string(animation ? "--animation" : "--contact-sheet") +
                                 " -: the standard output carries the run's report"),
                  std::string::npos)
            << err.str();
        EXPECT_NE(err.str().find("nothing was run"), std::string::npos) << err.str();
    }
}

}  // namespace
