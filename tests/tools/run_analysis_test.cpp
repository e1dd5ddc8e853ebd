// Reading the splash, the overlay and the switches back from the call trace.
#include <gtest/gtest.h>

#include "run/run_analysis.h"

namespace {

using quern::OverlayEnding;
using sim::Call;
using sim::TraceRecord;

// A trace written as the worker makes it, one call at a time.
class TraceBuilder {
  public:
    // Moves the clock without recording a call, so the next call can be stamped at any chosen
    // time, such as 14.6 s when loading outlasts the splash.
    TraceBuilder& at(uint64_t time) {
        time_ = time;
        return *this;
    }
    // Every call is stamped with the current time and leaves the clock where it is; only at, frame
    // and sleep move it.
    TraceBuilder& call(Call call, std::vector<sim::TraceValue> arguments = {}, int64_t result = 0) {
        records_.push_back({time_, call, result, std::move(arguments)});
        return *this;
    }
    // One frame: the wait is called at the current time and returns at the next blank.
    TraceBuilder& frame() {
        // The buffer request and the wait share one time stamp, and the clock then jumps to
        // shownAt of that time, the moment the frame reaches the screen. So a first frame drawn
        // right after the 12 s sleep is shown at shownAt(12'000'000), as the first test expects.
        call(Call::DisplayGetFrameBuf).call(Call::DisplayWaitVblankStart);
        time_ = quern::shownAt(time_);
        return *this;
    }
    TraceBuilder& frames(int count) {
        for (int i = 0; i < count; ++i) {
            frame();
        }
        return *this;
    }
    // The sleep records its length as its one argument, then moves the clock by the same amount.
    TraceBuilder& sleep(uint32_t microseconds) {
        call(Call::DelayThread, sim::ArgumentList().add(microseconds).take());
        time_ += microseconds;
        return *this;
    }
    // Each poll reads the buttons and sleeps 50 ms, so twenty polls fill one second with no frame
    // drawn.
    TraceBuilder& waiting(int polls) {
        for (int i = 0; i < polls; ++i) {
            call(Call::CtrlPeekBufferPositive).sleep(50'000);
        }
        return *this;
    }
    // One pass reads the buttons and the clock and draws one frame, so the analysis counts one
    // overlay frame for each pass: forty passes give forty frames.
    TraceBuilder& openPasses(int count) {
        for (int i = 0; i < count; ++i) {
            call(Call::CtrlPeekBufferPositive).call(Call::LibcClock).frame();
        }
        return *this;
    }
    TraceBuilder& rename(const char* from, const char* to, int64_t result = 0) {
        return call(Call::IoRename, sim::ArgumentList().add(from).add(to).take(), result);
    }
    // The close is given 3, the same handle the open returned, as a real listing of PSP/ would
    // pair them.
    TraceBuilder& rescan() {
        return call(Call::IoDopen, sim::ArgumentList().add("ms0:/PSP/").take(), 3)
            .call(Call::IoDclose, sim::ArgumentList().add(3).take());
    }
    uint64_t time() const { return time_; }
    const std::vector<TraceRecord>& records() const { return records_; }

  private:
    uint64_t time_ = 0;
    std::vector<TraceRecord> records_;
};

// The start-up: a 12 s sleep, the splash until 14.5 s, the listing.
TraceBuilder startUp(int splashFrames = 150) {
    // 12 s of sleep followed by 150 splash frames of about 16.7 ms each ends close to the 14.5 s
    // the comment above gives.
    TraceBuilder trace;
    trace.sleep(12'000'000).call(Call::LibcClock).frames(splashFrames).rescan();
    return trace;
}

TEST(RunAnalysis, FindsTheSplashAndASwitchWithItsRenames) {
    TraceBuilder trace = startUp();
    // The listing moves no time, so this is when the last splash frame was shown.
    const uint64_t splashEnd = trace.time();
    trace.waiting(20).call(Call::LibcClock);
    // The first pass draws at this time, so the overlay is first shown at shownAt of it.
    const uint64_t opening = trace.time();
    trace.openPasses(40);
    const uint64_t closing = trace.time();
    trace.rename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_0")
        .rename("ms0:/PSP/SAVEDATA_1", "ms0:/PSP/SAVEDATA")
        .rescan()
        .sleep(250'000)
        .waiting(10);

    // The second argument chooses how the last overlay is judged: with true it ended because the
    // worker returned, and with false it is still open. The next test checks both.
    const auto analysis = quern::analyseTrace(trace.records(), false);
    ASSERT_TRUE(analysis.splash);
    EXPECT_EQ(analysis.splash->firstShown, quern::shownAt(12'000'000));
    EXPECT_EQ(analysis.splash->lastShown, splashEnd);
    EXPECT_EQ(analysis.splash->frames, 150u);
    ASSERT_EQ(analysis.overlays.size(), 1u);
    const auto& overlay = analysis.overlays[0];
    EXPECT_EQ(overlay.spell.firstShown, quern::shownAt(opening));
    EXPECT_EQ(overlay.spell.lastShown, closing);
    EXPECT_EQ(overlay.spell.frames, 40u);
    EXPECT_EQ(overlay.ending, OverlayEnding::Switched);
    ASSERT_EQ(overlay.renames.size(), 2u);
    EXPECT_EQ(overlay.renames[0].from, "ms0:/PSP/SAVEDATA");
    EXPECT_EQ(overlay.renames[0].to, "ms0:/PSP/SAVEDATA_0");
    EXPECT_EQ(overlay.renames[1].from, "ms0:/PSP/SAVEDATA_1");
    EXPECT_EQ(overlay.renames[1].to, "ms0:/PSP/SAVEDATA");
    // firstRename indexes the run-wide rename list, which here holds only this overlay's two
    // renames.
    EXPECT_EQ(overlay.firstRename, 0u);
    EXPECT_EQ(analysis.renames.size(), 2u);
}

TEST(RunAnalysis, TellsHowEachOverlayClosed) {
    TraceBuilder trace = startUp();
    // A pass that ends with a listing and no rename is read as a commit to the active profile.
    trace.waiting(3).openPasses(5).rescan().sleep(250'000);  // committed to the active profile
    // A refused rename still counts toward a switch, and its error result is kept on the record.
    trace.waiting(3)
        .openPasses(5)
        .rename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_1", -2147418095)
        .rename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/SAVEDATA")
        .rescan()
        .sleep(250'000);             // a switch whose first rename was refused
    trace.waiting(3).openPasses(5);  // the last pass found running cleared: the worker returned

    const auto ended = quern::analyseTrace(trace.records(), true);
    ASSERT_EQ(ended.overlays.size(), 3u);
    EXPECT_EQ(ended.overlays[0].ending, OverlayEnding::Committed);
    EXPECT_EQ(ended.overlays[1].ending, OverlayEnding::Switched);
    EXPECT_EQ(ended.overlays[1].renames[0].result, -2147418095);
    EXPECT_EQ(ended.overlays[1].firstRename, 0u);
    EXPECT_EQ(ended.overlays[2].ending, OverlayEnding::WorkerEnded);
    EXPECT_EQ(ended.overlays[2].spell.frames, 5u);

    const auto open = quern::analyseTrace(trace.records(), false);
    EXPECT_EQ(open.overlays[2].ending, OverlayEnding::StillOpen)
        << "the run ended with the overlay on screen";
}

TEST(RunAnalysis, WithoutSplashFramesTheFirstDrawingIsTheOverlay) {
    // Loading took the whole 2.5 s: no splash frame, then the selector loop.
    TraceBuilder trace;
    // No frame falls between the clock call and 14.6 s, so the first frames drawn are the
    // overlay's passes.
    trace.sleep(12'000'000).call(Call::LibcClock).at(14'600'000).rescan().waiting(4).openPasses(3);
    const auto analysis = quern::analyseTrace(trace.records(), false);
    EXPECT_FALSE(analysis.splash);
    ASSERT_EQ(analysis.overlays.size(), 1u);
    EXPECT_EQ(analysis.overlays[0].spell.frames, 3u);
}

TEST(RunAnalysis, RenamesAreCountedAcrossSessions) {
    TraceBuilder trace = startUp();
    trace.waiting(2).openPasses(2).rename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_0");
    trace.rename("ms0:/PSP/SAVEDATA_1", "ms0:/PSP/SAVEDATA").rescan().sleep(250'000);
    trace.waiting(2).openPasses(2).rename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_1");
    trace.rename("ms0:/PSP/SAVEDATA_2", "ms0:/PSP/SAVEDATA").rescan().sleep(250'000);
    const auto analysis = quern::analyseTrace(trace.records(), false);
    ASSERT_EQ(analysis.overlays.size(), 2u);
    // The second overlay's renames begin after the first overlay's two, so its firstRename is 2,
    // and renames[3] is its second rename.
    EXPECT_EQ(analysis.overlays[1].firstRename, 2u);
    EXPECT_EQ(analysis.renames[3].from, "ms0:/PSP/SAVEDATA_2");
}

}  // namespace
