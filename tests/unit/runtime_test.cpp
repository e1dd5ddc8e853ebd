// The module's frame: its information record, its exports and the worker's start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "console.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::TempStick;

// The record's fields are checked by value here, then by raw bytes to pin down the layout.
TEST(ModuleInfo, HoldsTheRecordsBytes) {
    EXPECT_EQ(module_info.attributes, 0x1000);
    EXPECT_EQ(module_info.version[0], 1) << "minor";
    EXPECT_EQ(module_info.version[1], 1) << "major";
    // The array has 28 bytes: 16 characters, then zeros. The memcmp over all 28 therefore checks
    // both the name and the NUL padding that follows it.
    const char expected[28] = "\"Quernsteadfold\"";
    EXPECT_EQ(std::memcmp(module_info.name, expected, sizeof expected), 0)
        << "16 characters with their double quotes, then NUL bytes to the end of the field";
    EXPECT_EQ(std::strlen(module_info.name), 16u);
    // The attributes take bytes 0 and 1, low byte first: 0x1000 becomes 00 10. Minor and major
    // version follow at bytes 2 and 3.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&module_info);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x10);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 1);
}

TEST(ModuleInfo, ExportsTheEntryPointsAndItselfUnderTheirIdentifiers) {
    ASSERT_EQ(module_info.exportsEnd - module_info.exportsStart, 1);
    const ModuleExportEntry& entry = *module_info.exportsStart;
    EXPECT_EQ(entry.libraryName, nullptr);
    EXPECT_EQ(entry.attributes, 0x8000);
    EXPECT_EQ(entry.functionCount, 2);
    EXPECT_EQ(entry.variableCount, 1);
    // The table starts with one identifier per export: 2 functions plus 1 variable gives 3 words.
    const auto* identifiers = static_cast<const uint32_t*>(entry.table);
    EXPECT_EQ(identifiers[0], 0xD632ACDBu);
    EXPECT_EQ(identifiers[1], 0xCEE8593Cu);
    EXPECT_EQ(identifiers[2], 0xF01D73A7u);

    // findEntryPoints reads that same table and must resolve it to the module's two functions and
    // its record.
    const auto found = sim::findEntryPoints(module_info);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, &module_start);
    EXPECT_EQ(found->stop, &module_stop);
    EXPECT_EQ(found->info, &module_info);
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // resetModuleState clears globals such as running and profileTable left by earlier tests.
        // Recording is switched on before the load, so every call from then on is traced.
        resetModuleState();
        stick.saveFolder("SAVEDATA");
        console.trace().setRecording(true);
        ASSERT_TRUE(console.loadModule(module_info));
    }
    // Counts records of one call whose time falls in [from, to): from is included, to is not.
    uint64_t countAfter(Call call, uint64_t from, uint64_t to) {
        uint64_t n = 0;
        for (const auto& record : console.trace().records()) {
            n += record.call == call && record.time >= from && record.time < to;
        }
        return n;
    }

    TempStick stick;
    sim::Console console{stick.root()};
};

TEST_F(WorkerTest, ModuleStartCreatesAndStartsTheWorker) {
    char arguments[] = "args";
    EXPECT_EQ(console.startModule(sizeof arguments, arguments), 0);
    const auto created = console.trace().recordsOf(Call::CreateThread);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].arguments().substr(0, 16), "[\"processThread\"");
    const auto* worker = console.threads().all().at(0);
    EXPECT_EQ(worker->name, "processThread");
    EXPECT_EQ(worker->entryAddress, reinterpret_cast<uintptr_t>(&processThread));
    EXPECT_EQ(worker->priority, 16);
    EXPECT_EQ(worker->stackSize, 8192);
    EXPECT_EQ(worker->attributes, 0u);
    const auto started = console.trace().recordsOf(Call::StartThread);
    ASSERT_EQ(started.size(), 1u);
    // 1 is the new thread's id. 5 is sizeof arguments: the four letters of "args" plus the NUL.
    EXPECT_EQ(started[0].arguments().substr(0, 5), "[1,5,")
        << "the thread id and module_start's own arguments";
}

TEST_F(WorkerTest, WhenThreadCreationFailsModuleStartStillReturnsZeroAndStartsNothing) {
    console.faults().failThreadCreation();
    EXPECT_EQ(console.startModule(), 0);
    EXPECT_EQ(console.trace().count(Call::StartThread), 0u);
    // Twenty seconds is well past the start-up sleep and the splash. With no worker started, no
    // file is ever opened.
    console.runFor(20'000'000);
    EXPECT_EQ(console.trace().count(Call::IoOpen), 0u);
}

TEST_F(WorkerTest, DuringItsFirstTwelveSecondsTheWorkerSamplesDrawsAndOpensNothing) {
    console.startModule();
    // One microsecond before the sleep ends, the only call is the single DelayThread of 12 000 000
    // µs.
    console.runUntil(STARTUP_DELAY_US - 1);
    EXPECT_EQ(console.trace().count(Call::DelayThread), 1u);
    EXPECT_EQ(console.trace().recordsOf(Call::DelayThread)[0].arguments(), "[12000000]");
    for (const Call call :
         {Call::CtrlPeekBufferPositive, Call::DisplayGetFrameBuf, Call::DisplayWaitVblankStart,
          Call::IoOpen, Call::IoDopen, Call::LibcClock}) {
        EXPECT_EQ(console.trace().count(call), 0u) << sim::callName(call);
    }
    // The next microsecond reaches STARTUP_DELAY_US exactly, and the first clock read happens
    // right there.
    console.runFor(1);
    const auto clockReads = console.trace().recordsOf(Call::LibcClock);
    ASSERT_FALSE(clockReads.empty());
    EXPECT_EQ(clockReads[0].time, STARTUP_DELAY_US) << "startTime is read right after the sleep";
}

TEST_F(WorkerTest, TheSplashLastsTwoAndAHalfSecondsFromStartTimeThenTheTableIsRebuilt) {
    console.startModule();
    console.runUntil(STARTUP_DELAY_US + SPLASH_US + 100'000);
    // Loading entry 0 happens right after startTime, then frames until 2.5 s have passed.
    const auto waits = console.trace().recordsOf(Call::DisplayWaitVblankStart);
    ASSERT_FALSE(waits.empty());
    // The last frame wait falls within 17 000 µs before the splash ends, so frames run up to its
    // end and stop there.
    EXPECT_LT(waits.back().time, STARTUP_DELAY_US + SPLASH_US);
    EXPECT_GT(waits.back().time, STARTUP_DELAY_US + SPLASH_US - 17'000);
    EXPECT_EQ(countAfter(Call::IoDopen, 0, STARTUP_DELAY_US + SPLASH_US), 0u)
        << "no listing during the splash";
    EXPECT_EQ(console.trace().count(Call::IoDopen), 1u)
        << "the table is rebuilt once the splash is over";
    EXPECT_EQ(profileTable[0].present, 1);
    EXPECT_STREQ(profileTable[0].folder, "SAVEDATA");
}

TEST_F(WorkerTest, ASlowLoadingLeavesNoTimeForTheSplash) {
    // Opening entry 0's settings and picture costs more than the whole splash.
    console.clock().setFileOperationCost(SPLASH_US);
    console.startModule();
    console.runUntil(STARTUP_DELAY_US + 4 * SPLASH_US);
    EXPECT_EQ(console.trace().count(Call::DisplayWaitVblankStart), 0u);
}

TEST_F(WorkerTest, ModuleStopDuringTheSleepDoesNotShortenTheStartUp) {
    console.startModule();
    // The stop comes one second into the twelve-second sleep. The worker still finishes the sleep,
    // the splash and the table rebuild, and only then sees running at 0.
    console.stopModuleAt(1'000'000);
    console.runUntil(STARTUP_DELAY_US + SPLASH_US + 1'000'000);
    EXPECT_EQ(running, 0);
    // More than 140 waits shows the splash was not cut short by the stop.
    EXPECT_GT(console.trace().count(Call::DisplayWaitVblankStart), 140u)
        << "the splash ran to its end";
    EXPECT_EQ(console.trace().count(Call::IoDopen), 1u) << "the table was rebuilt";
    EXPECT_EQ(console.trace().count(Call::CtrlPeekBufferPositive), 0u) << "no sample once stopped";
    EXPECT_EQ(console.threads().all()[0]->state, sim::ThreadState::Ended);
    EXPECT_EQ(console.threads().all()[0]->exitStatus, 0);
}

TEST_F(WorkerTest, ModuleStopReturnsAtOnceAndOnlyClearsRunning) {
    console.startModule();
    console.runFor(1000);
    // The total number of traced calls is the same before and after module_stop: it makes no
    // system call and waits for nothing.
    const auto calls = console.trace().totalCount();
    EXPECT_EQ(module_stop(0, nullptr), 0);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(console.trace().totalCount(), calls);
}

}  // namespace
