// The worker on the simulated console with scripted buttons: opening the overlay, stepping,
// committing and stopping, checked through the folders and the call trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "module_runs.h"
#include "module_types.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"
#include "runtime/selector_loop.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using sim::TraceRecord;
using testing_support::TempStick;

// The start-up is over and the selector loop samples from the first vertical blank after
// 14.5 s on; the scripts below begin at 15 s.
constexpr uint64_t LOOP_RUNNING = STARTUP_DELAY_US + SPLASH_US + 100'000;
constexpr uint64_t SECOND = 1'000'000;
constexpr uint64_t MS = 1'000;
constexpr uint32_t L = BUTTON_L_TRIGGER;
constexpr uint32_t R = BUTTON_R_TRIGGER;
constexpr uint32_t SQUARE = BUTTON_SQUARE;

// Each run is played again on the module file, which must do exactly the same.
class SelectorLoopTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (const auto difference = run.replayOnModuleFile()) {
            ADD_FAILURE() << "the module file differs: " << *difference;
        }
    }

    void start() { ASSERT_EQ(run.start(), 0); }

    std::vector<TraceRecord> recordsBetween(Call call, uint64_t from, uint64_t to) {
        std::vector<TraceRecord> found;
        for (const TraceRecord& record : console.trace().records()) {
            if (record.call == call && record.time >= from && record.time < to) {
                found.push_back(record);
            }
        }
        return found;
    }

    // Clock readings of the Opening: the first reading after a closed-overlay sleep.
    std::vector<uint64_t> openTimes() {
        std::vector<uint64_t> times;
        const auto& records = console.trace().records();
        for (size_t i = 1; i < records.size(); ++i) {
            if (records[i].call == Call::LibcClock && records[i - 1].call == Call::DelayThread &&
                records[i - 1].arguments() == "[50000]") {
                times.push_back(records[i].time);
            }
        }
        return times;
    }

    // Times of L/R steps: a sample, the interval test, then the fresh reading of the step.
    std::vector<uint64_t> stepTimes() {
        std::vector<uint64_t> times;
        const auto& records = console.trace().records();
        for (size_t i = 2; i < records.size(); ++i) {
            if (records[i - 2].call == Call::CtrlPeekBufferPositive &&
                records[i - 1].call == Call::LibcClock && records[i].call == Call::LibcClock) {
                times.push_back(records[i].time);
            }
        }
        return times;
    }

    std::vector<std::string> renames() {
        std::vector<std::string> made;
        for (const TraceRecord& record : console.trace().recordsOf(Call::IoRename)) {
            made.push_back(record.arguments() + (record.result == 0 ? " done" : " refused"));
        }
        return made;
    }

    // The sample times of the overlay's passes up to the first rename (or all of them).
    std::vector<uint64_t> passSamples(uint64_t openTime) {
        const auto renameRecords = console.trace().recordsOf(Call::IoRename);
        const uint64_t end = renameRecords.empty() ? UINT64_MAX : renameRecords[0].time + 1;
        std::vector<uint64_t> times;
        for (const TraceRecord& r : recordsBetween(Call::CtrlPeekBufferPositive, openTime, end)) {
            times.push_back(r.time);
        }
        return times;
    }

    const sim::ThreadInfo& worker() { return *console.threads().all().at(0); }

    size_t listings() { return console.trace().count(Call::IoDopen); }

    TempStick stick;
    testing_support::DifferentialRun run{stick};
    sim::Console& console = run.console();
};

// A rename of a folder under ms0:/PSP/ that succeeded, as renames() lists it.
std::string renamed(const std::string& from, const std::string& to) {
    return "[\"ms0:/PSP/" + from + "\",\"ms0:/PSP/" + to + "\"] done";
}

TEST_F(SelectorLoopTest, TheRoadOfOneSwitch) {
    stick.saveFolder("SAVEDATA", "name=Active\n");
    stick.saveFolder("SAVEDATA_A", "name=Alpha\n");
    stick.saveFolder("SAVEDATA_B", "name=Beta\n");
    const auto before = stick.snapshot();
    console.controller().press(15 * SECOND, SQUARE);
    console.controller().tap(15 * SECOND + 300 * MS, R, 100 * MS);
    console.controller().release(15 * SECOND + 600 * MS, SQUARE);
    start();
    console.runUntil(17 * SECOND);

    // The overlay opened on the first sample holding Square, after its 50 ms sleep.
    const auto opens = openTimes();
    ASSERT_EQ(opens.size(), 1u);
    const auto firstHeld = recordsBetween(Call::CtrlPeekBufferPositive, 15 * SECOND, UINT64_MAX);
    ASSERT_FALSE(firstHeld.empty());
    EXPECT_EQ(opens[0], firstHeld[0].time + POLL_DELAY_US);
    EXPECT_LT(firstHeld[0].time, 15 * SECOND + POLL_DELAY_US);

    // One step, on the first pass that saw R.
    const auto steps = stepTimes();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_GE(steps[0], 15 * SECOND + 300 * MS);
    EXPECT_LT(steps[0], 15 * SECOND + 300 * MS + 17 * MS);

    // The pass that first sees Square released still draws; the next one draws and commits.
    const auto samples = passSamples(opens[0]);
    const auto released =
        recordsBetween(Call::CtrlPeekBufferPositive, 15 * SECOND + 600 * MS, UINT64_MAX);
    ASSERT_GE(released.size(), 2u);
    EXPECT_EQ(samples.back(), released[1].time) << "one more pass after the release is seen";
    const auto renameRecords = console.trace().recordsOf(Call::IoRename);
    ASSERT_EQ(renameRecords.size(), 2u);
    EXPECT_EQ(recordsBetween(Call::DisplayWaitVblankStart, released[0].time, renameRecords[0].time)
                  .size(),
              2u);

    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_A", "SAVEDATA")}));
    EXPECT_EQ(stick.pspFolders(),
              (std::vector<std::string>{"SAVEDATA", "SAVEDATA_0", "SAVEDATA_B"}));
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"),
              before.at("PSP/SAVEDATA_A/GAME0001/DATA.BIN"));
    EXPECT_EQ(stick.read("PSP/SAVEDATA_0/GAME0001/DATA.BIN"),
              before.at("PSP/SAVEDATA/GAME0001/DATA.BIN"));

    // The table was rebuilt: the chosen profile is entry 0, the former active one is stored. The
    // listings: the first scan, the switch's question for a firmware folder (none), the rescan.
    EXPECT_EQ(listings(), 3u);
    EXPECT_STREQ(profileTable[0].folder, "SAVEDATA");
    EXPECT_STREQ(profileTable[0].name, "Alpha");
    EXPECT_STREQ(profileTable[1].folder, "SAVEDATA_0");
    EXPECT_STREQ(profileTable[1].name, "Active");
    EXPECT_STREQ(profileTable[2].folder, "SAVEDATA_B");
    EXPECT_EQ(profileTable[3].present, 0);

    // 250 ms after the rebuilt table the worker samples again, then every 50 ms.
    const auto rescan = console.trace().recordsOf(Call::IoDopen).back();
    const auto sleeps = recordsBetween(Call::DelayThread, rescan.time, UINT64_MAX);
    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0].arguments(), "[250000]");
    const auto next = recordsBetween(Call::CtrlPeekBufferPositive, rescan.time, UINT64_MAX);
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[0].time, sleeps[0].time + AFTER_SWITCH_DELAY_US);
    EXPECT_EQ(next[1].time, next[0].time + POLL_DELAY_US);
    EXPECT_EQ(running, 1);
}

TEST_F(SelectorLoopTest, ReleasingWithoutSteppingCommitsToTheActiveProfileAndRenamesNothing) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_A");
    const auto before = stick.snapshot();
    console.controller().tap(15 * SECOND, SQUARE | BUTTON_UP, 400 * MS);
    start();
    console.runUntil(16 * SECOND);

    EXPECT_EQ(openTimes().size(), 1u);
    EXPECT_TRUE(stepTimes().empty());
    EXPECT_EQ(console.trace().count(Call::IoRename), 0u);
    EXPECT_EQ(listings(), 2u) << "the table is rebuilt after every commit";
    size_t afterCommit = 0;
    for (const auto& sleep : console.trace().recordsOf(Call::DelayThread)) {
        afterCommit += sleep.arguments() == "[250000]";
    }
    EXPECT_EQ(afterCommit, 1u) << "one sleep of 250 ms after the commit";
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(SelectorLoopTest, ExtraButtonsHeldWithTheChordStillOpenTheOverlay) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_A");
    console.controller().press(15 * SECOND, SQUARE | BUTTON_UP | BUTTON_CROSS);
    console.controller().tap(15 * SECOND + 200 * MS, R, 50 * MS);
    console.controller().release(15 * SECOND + 500 * MS, SQUARE);  // Up and Cross stay held
    start();
    console.runUntil(16 * SECOND);

    EXPECT_EQ(openTimes().size(), 1u);
    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_A", "SAVEDATA")}));
}

TEST_F(SelectorLoopTest, AChordOfTwoButtonsNeedsBoth) {
    // The active profile opens with Square and L together; L held while open keeps entry 0.
    stick.saveFolder("SAVEDATA", "ctrl-show=GI\n");
    stick.saveFolder("SAVEDATA_A");
    console.controller().tap(15 * SECOND, SQUARE, 500 * MS);
    console.controller().tap(15 * SECOND + 700 * MS, L | BUTTON_TRIANGLE, 200 * MS);
    console.controller().tap(16 * SECOND, SQUARE | L | BUTTON_UP, 600 * MS);
    start();
    console.runUntil(17 * SECOND);

    const auto opens = openTimes();
    ASSERT_EQ(opens.size(), 1u) << "neither Square nor L alone opens it";
    EXPECT_GE(opens[0], 16 * SECOND);
    EXPECT_EQ(stepTimes().size(), 3u) << "L held steps back from entry 0 and stays there";
    EXPECT_EQ(console.trace().count(Call::IoRename), 0u);
    EXPECT_EQ(listings(), 2u);
}

// Holding R with entries 0 to 3 listed: steps just over 250 ms apart, and the selection stays
// at 3 once it gets there. Run also with the 32-bit clock wrapping while R is held.
class HoldingRTest : public SelectorLoopTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(HoldingRTest, StepsEveryQuarterSecondAndStopsAtTheLastProfile) {
    console.clock().setReadingOffset(GetParam());
    for (const char* name : {"SAVEDATA", "SAVEDATA_A", "SAVEDATA_B", "SAVEDATA_C"}) {
        stick.saveFolder(name);
    }
    console.controller().press(15 * SECOND, SQUARE);
    console.controller().press(15 * SECOND + 100 * MS, R);
    console.controller().release(17 * SECOND, SQUARE);
    start();
    console.runUntil(18 * SECOND);

    const auto steps = stepTimes();
    ASSERT_GE(steps.size(), 7u);
    EXPECT_LT(steps[0], 15 * SECOND + 100 * MS + 17 * MS) << "the first step comes at once";
    for (size_t i = 1; i < steps.size(); ++i) {
        EXPECT_GT(steps[i] - steps[i - 1], STEP_INTERVAL_US);
        EXPECT_LT(steps[i] - steps[i - 1], STEP_INTERVAL_US + 17 * MS);
    }
    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_C", "SAVEDATA")}));
}

INSTANTIATE_TEST_SUITE_P(Clock, HoldingRTest,
                         ::testing::Values(0, (uint64_t{1} << 32) - 15'500'000),
                         [](const auto& param) {
                             return param.param == 0 ? std::string("Plain")
                                                     : std::string("WrappingAtFifteenAndAHalf");
                         });

TEST_F(SelectorLoopTest, AFreeEntryBetweenListedOnesIsSkippedAndLowerOnesAreOutOfReach) {
    // The 31-character name uses up entry 3 and leaves it free; SAVEDATA_D is entry 4.
    for (const std::string& name :
         {std::string("SAVEDATA"), std::string("SAVEDATA_A"), std::string("SAVEDATA_B"),
          "SAVEDATA_C" + std::string(21, 'x'), std::string("SAVEDATA_D")}) {
        stick.saveFolder(name);
    }
    console.controller().press(15 * SECOND, SQUARE);
    // R for three steps: 1, 2, then 3 which snaps to 4.
    console.controller().tap(15 * SECOND + 100 * MS, R, 600 * MS);
    // L for several steps: 3 snaps back to 4 every time.
    console.controller().tap(16 * SECOND, L, 1200 * MS);
    console.controller().release(17 * SECOND + 500 * MS, SQUARE);
    start();
    console.runUntil(18 * SECOND);

    const auto steps = stepTimes();
    size_t stepsWithL = 0;
    for (const uint64_t t : steps) {
        stepsWithL += t >= 16 * SECOND;
    }
    EXPECT_EQ(steps.size() - stepsWithL, 3u);
    EXPECT_GE(stepsWithL, 4u);
    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_D", "SAVEDATA")}));
}

TEST_F(SelectorLoopTest, PressModeCommitsWhenTheChordIsPressedAgainAfterTheGuard) {
    stick.saveFolder("SAVEDATA", "ctrl-switch=true\n");
    stick.saveFolder("SAVEDATA_A");
    start();
    console.runUntil(LOOP_RUNNING);
    // The closed overlay samples every 50 ms from t0 on. Pick an opening so that a vertical
    // blank, and so a pass, comes exactly PRESS_GUARD_US after it.
    const uint64_t t0 = console.trace().recordsOf(Call::CtrlPeekBufferPositive).at(0).time;
    uint64_t sampleTime = 0;
    uint64_t guardBlank = 0;
    for (uint64_t k = (15 * SECOND - t0) / POLL_DELAY_US; guardBlank == 0 && k < 4000; ++k) {
        const uint64_t guardEnd = t0 + (k + 1) * POLL_DELAY_US + PRESS_GUARD_US;
        const uint64_t blank = sim::Display::vblankAfter(guardEnd - 1);
        if (sim::Display::vblankTime(blank) == guardEnd) {
            sampleTime = t0 + k * POLL_DELAY_US;
            guardBlank = blank;
        }
    }
    ASSERT_NE(guardBlank, 0u);
    const uint64_t openTime = sampleTime + POLL_DELAY_US;

    // A tap opens the overlay, and it stays open once the chord is released.
    console.controller().tap(sampleTime, SQUARE, 10 * MS);
    console.controller().tap(openTime - 5 * MS, R, 10 * MS);
    // Pressed again in time for the pass just before the guard ends: that pass and the one
    // exactly 250,000 us after opening stay open; the first pass past it commits.
    console.controller().tap(sim::Display::vblankTime(guardBlank - 1), SQUARE, 100 * MS);
    console.runUntil(openTime + SECOND);

    ASSERT_EQ(openTimes(), std::vector<uint64_t>{openTime});
    const auto samples = passSamples(openTime);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back(), sim::Display::vblankTime(guardBlank + 1));
    EXPECT_GT(samples.size(), 14u) << "open for a quarter of a second after the tap";
    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_A", "SAVEDATA")}));
}

TEST_F(SelectorLoopTest, PressModeWithTheChordKeptHeldCommitsAsSoonAsTheGuardHasPassed) {
    stick.saveFolder("SAVEDATA", "ctrl-switch=true\n");
    stick.saveFolder("SAVEDATA_A");
    console.controller().tap(15 * SECOND, SQUARE | R, 400 * MS);
    start();
    console.runUntil(18 * SECOND);

    const auto opens = openTimes();
    ASSERT_EQ(opens.size(), 1u);
    const auto samples = passSamples(opens[0]);
    ASSERT_FALSE(samples.empty());
    const uint64_t firstPastGuard =
        sim::Display::vblankTime(sim::Display::vblankAfter(opens[0] + PRESS_GUARD_US));
    EXPECT_EQ(samples.back(), firstPastGuard);
    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_A", "SAVEDATA")}));
}

TEST_F(SelectorLoopTest, LAndRTogetherWhileOpenStopTheWorkerWithoutSwitching) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_A");
    const auto before = stick.snapshot();
    console.controller().press(15 * SECOND, SQUARE);
    console.controller().tap(15 * SECOND + 400 * MS, L | R, 100 * MS);
    console.controller().release(15 * SECOND + 600 * MS, SQUARE);
    console.controller().tap(16 * SECOND, SQUARE, 500 * MS);
    start();
    console.runUntil(17 * SECOND);

    EXPECT_EQ(running, 0);
    const auto samples = console.trace().recordsOf(Call::CtrlPeekBufferPositive);
    const uint64_t stopSample = samples.back().time;
    EXPECT_GE(stopSample, 15 * SECOND + 400 * MS);
    EXPECT_LT(stopSample, 15 * SECOND + 400 * MS + 17 * MS) << "the first pass that saw L+R";
    EXPECT_EQ(recordsBetween(Call::DisplayWaitVblankStart, stopSample, UINT64_MAX).size(), 1u)
        << "that pass still draws";
    EXPECT_EQ(console.trace().count(Call::IoRename), 0u);
    EXPECT_EQ(listings(), 1u);
    EXPECT_EQ(worker().state, sim::ThreadState::Ended);
    EXPECT_EQ(worker().exitStatus, 0);
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(SelectorLoopTest, ModuleStopWhileClosedEndsTheWorkerWithinOneCycle) {
    stick.saveFolder("SAVEDATA");
    start();
    console.runUntil(LOOP_RUNNING);
    const uint64_t stopTime = 15 * SECOND + 25 * MS;
    console.stopModuleAt(stopTime);
    console.runUntil(stopTime + POLL_DELAY_US);

    EXPECT_EQ(worker().state, sim::ThreadState::Ended);
    EXPECT_EQ(worker().exitStatus, 0);
    EXPECT_TRUE(recordsBetween(Call::CtrlPeekBufferPositive, stopTime, UINT64_MAX).empty());
    EXPECT_EQ(
        recordsBetween(Call::CtrlPeekBufferPositive, stopTime - POLL_DELAY_US, stopTime).size(), 1u)
        << "it was sampling every 50 ms until then";
}

TEST_F(SelectorLoopTest, ModuleStopDuringTheCommitPassEndsTheWorkerWithoutSwitching) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_A");
    const auto before = stick.snapshot();
    const uint64_t releaseTime = 15 * SECOND + 500 * MS + 5 * MS;
    console.controller().press(15 * SECOND, SQUARE);
    console.controller().tap(15 * SECOND + 200 * MS, R, 50 * MS);
    console.controller().release(releaseTime, SQUARE);
    // The pass that samples the release, then the commit pass, each at a vertical blank.
    const uint64_t releaseSeen = sim::Display::vblankAfter(releaseTime);
    const uint64_t commitPass = sim::Display::vblankTime(releaseSeen + 1);
    console.stopModuleAt(commitPass + 1 * MS);
    start();
    console.runUntil(17 * SECOND);

    const auto samples = console.trace().recordsOf(Call::CtrlPeekBufferPositive);
    EXPECT_EQ(samples.back().time, commitPass) << "the commit pass sampled and drew";
    EXPECT_EQ(console.trace().count(Call::IoRename), 0u);
    EXPECT_EQ(listings(), 1u);
    EXPECT_EQ(worker().state, sim::ThreadState::Ended);
    EXPECT_EQ(stick.snapshot(), before);
}

// A sleep asked for between the two renames of a switch made with the overlay waits until both
// are done: the stick keeps its SAVEDATA, and the sleep comes after.
TEST_F(SelectorLoopTest, ASleepDuringTheSwitchComesOnlyOnceTheRenamesAreDone) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_A");
    console.clock().setFileOperationCost(150);
    console.controller().press(15 * SECOND, SQUARE);
    console.controller().tap(15 * SECOND + 200 * MS, R, 50 * MS);
    console.controller().release(15 * SECOND + 500 * MS, SQUARE);
    // The power switch, as the first rename is made (the module file's run asks at that time).
    uint64_t firstRename = 0;
    console.stick().setRenameObserver([&](std::string_view, std::string_view, int) {
        if (firstRename == 0) {
            firstRename = console.clock().now();
            console.power().requestSleepAt(firstRename);
        }
    });
    start();
    console.runUntil(17 * SECOND);

    EXPECT_EQ(renames(), (std::vector<std::string>{renamed("SAVEDATA", "SAVEDATA_0"),
                                                   renamed("SAVEDATA_A", "SAVEDATA")}));
    EXPECT_EQ(stick.pspFolders(), (std::vector<std::string>{"SAVEDATA", "SAVEDATA_0"}));
    EXPECT_EQ(console.power().sleepsTaken(), 1) << "taken once the lock was let go";
    const auto unlock = console.trace().recordsOf(Call::PowerUnlock);
    ASSERT_EQ(unlock.size(), 1u);
    EXPECT_GT(unlock[0].time, firstRename);
}

// A switch on a stick that fights back, through the whole worker: the renames it makes, and the
// folders under PSP/ afterwards.
struct StubbornStick {
    const char* what;
    std::vector<std::string> folders;
    std::vector<std::string> files;  // plain files under PSP/
    int failingRename;               // 0: none
    std::vector<std::string> renames;
    std::vector<std::string> after;
    std::vector<std::string> firmwareIn = {};  // folders holding the custom firmware's own folder
    const char* listingFault = nullptr;        // listings of paths with this part are refused
    bool usbStorageOn = false;                 // USB mass storage on from the start
};

class StubbornStickTest : public SelectorLoopTest,
                          public ::testing::WithParamInterface<StubbornStick> {};

std::string refused(const std::string& from, const std::string& to) {
    return "[\"ms0:/PSP/" + from + "\",\"ms0:/PSP/" + to + "\"] refused";
}

TEST_P(StubbornStickTest, TheSwitchNeverLeavesTheStickWithoutItsActiveFolder) {
    const StubbornStick& c = GetParam();
    for (const std::string& folder : c.folders) {
        stick.saveFolder(folder);
    }
    for (const std::string& file : c.files) {
        stick.file("PSP/" + file, "not a folder");
    }
    for (const std::string& folder : c.firmwareIn) {
        stick.file("PSP/" + folder + "/ARK_01234/FLASH0.ARK", "firmware kept in " + folder);
    }
    if (c.failingRename != 0) {
        console.faults().failRename(c.failingRename);
    }
    if (c.listingFault != nullptr) {
        console.faults().failListingOpen(c.listingFault);
    }
    if (c.usbStorageOn) {
        console.power().setUsb(0, sim::Power::Usb::StorageOn);
    }
    console.controller().press(15 * SECOND, SQUARE);
    console.controller().tap(15 * SECOND + 200 * MS, R, 50 * MS);
    console.controller().release(15 * SECOND + 500 * MS, SQUARE);
    start();
    console.runUntil(17 * SECOND);

    EXPECT_EQ(renames(), c.renames);
    EXPECT_EQ(stick.pspFolders(), c.after);
    const bool activeHadFirmware =
        std::find(c.firmwareIn.begin(), c.firmwareIn.end(), "SAVEDATA") != c.firmwareIn.end();
    if (activeHadFirmware && c.listingFault == nullptr) {
        EXPECT_TRUE(stick.exists("PSP/SAVEDATA/ARK_01234/FLASH0.ARK"))
            << "the active save data keeps a firmware folder";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switching, StubbornStickTest,
    ::testing::Values(
        StubbornStick{"the second rename fails: the first is undone",
                      {"SAVEDATA", "SAVEDATA_A"},
                      {},
                      2,
                      {renamed("SAVEDATA", "SAVEDATA_0"), refused("SAVEDATA_A", "SAVEDATA"),
                       renamed("SAVEDATA_0", "SAVEDATA")},
                      {"SAVEDATA", "SAVEDATA_A"}},
        StubbornStick{"files bear the next free names: the next numbers are tried",
                      {"SAVEDATA", "SAVEDATA_A"},
                      {"SAVEDATA_0", "savedata_1"},
                      0,
                      {refused("SAVEDATA", "SAVEDATA_0"), refused("SAVEDATA", "SAVEDATA_1"),
                       renamed("SAVEDATA", "SAVEDATA_2"), renamed("SAVEDATA_A", "SAVEDATA")},
                      {"SAVEDATA", "SAVEDATA_0", "SAVEDATA_2", "savedata_1"}},
        StubbornStick{"no active folder: the chosen one becomes it",
                      {"SAVEDATA_A", "SAVEDATA_B"},
                      {},
                      0,
                      {refused("SAVEDATA", "SAVEDATA_0"), renamed("SAVEDATA_A", "SAVEDATA")},
                      {"SAVEDATA", "SAVEDATA_B"}},
        StubbornStick{"the chosen profile lacks the firmware folder: nothing is renamed",
                      {"SAVEDATA", "SAVEDATA_A"},
                      {},
                      0,
                      {},
                      {"SAVEDATA", "SAVEDATA_A"},
                      {"SAVEDATA"}},
        StubbornStick{"both hold the firmware folder: the two renames",
                      {"SAVEDATA", "SAVEDATA_A"},
                      {},
                      0,
                      {renamed("SAVEDATA", "SAVEDATA_0"), renamed("SAVEDATA_A", "SAVEDATA")},
                      {"SAVEDATA", "SAVEDATA_0"},
                      {"SAVEDATA", "SAVEDATA_A"}},
        StubbornStick{"the stick will not say where the firmware is: the two renames",
                      {"SAVEDATA", "SAVEDATA_A"},
                      {},
                      0,
                      {renamed("SAVEDATA", "SAVEDATA_0"), renamed("SAVEDATA_A", "SAVEDATA")},
                      {"SAVEDATA", "SAVEDATA_0"},
                      {"SAVEDATA"},
                      "ARK_01234"},
        StubbornStick{"usb mass storage on: nothing is renamed",
                      {"SAVEDATA", "SAVEDATA_A"},
                      {},
                      0,
                      {},
                      {"SAVEDATA", "SAVEDATA_A"},
                      {},
                      nullptr,
                      true}),
    [](const ::testing::TestParamInfo<StubbornStick>& test) {
        std::string name = test.param.what;
        std::string identifier;
        bool upper = true;
        for (const char c : name) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                identifier +=
                    upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                upper = false;
            } else {
                upper = true;
            }
        }
        return identifier;
    });

}  // namespace
