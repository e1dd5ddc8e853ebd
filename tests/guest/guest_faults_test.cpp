// Faults of the module file's code end the run with a report that says what, where and after
// which system calls; the PC program itself carries on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "guest_module.h"
#include "module_file_bytes.h"
#include "module_runs.h"

namespace {

using sim::GuestFault;
using testing_support::TempStick;

constexpr uint64_t SECOND = 1'000'000;

// Instructions, as the console's CPU reads them.
constexpr uint32_t NOP = 0x00000000;
constexpr uint32_t LW_V0_0_ZERO = 0x8C020000;            // lw   $v0, 0($zero)
constexpr uint32_t SW_ZERO_0_ZERO = 0xAC000000;          // sw   $zero, 0($zero)
constexpr uint32_t LD_V0_0_SP = 0xDFA20000;              // ld   $v0, 0($sp): 64-bit
constexpr uint32_t LW_V0_1_SP = 0x8FA20001;              // lw   $v0, 1($sp): unaligned
constexpr uint32_t BRANCH_TO_SELF = 0x1000FFFF;          // b    .
constexpr uint32_t LUI_T0_1 = 0x3C080001;                // lui  $t0, 1
constexpr uint32_t SUBU_SP_SP_T0 = 0x03A8E823;           // subu $sp, $sp, $t0
constexpr uint32_t ADDIU_SP_SP_MINUS_8192 = 0x27BDE000;  // addiu $sp, $sp, -8192
constexpr uint32_t SW_ZERO_MINUS_4_SP = 0xAFA0FFFC;      // sw   $zero, -4($sp)
constexpr uint32_t ADDIU_A0_ZERO_4 = 0x24040004;         // addiu $a0, $zero, 4
constexpr uint32_t MFHI_V0 = 0x00001010;                 // mfhi $v0
constexpr uint32_t MFLO_V0 = 0x00001012;                 // mflo $v0

constexpr uint32_t JR_RA = 0x03E00008;  // jr   $ra

// addu $v0, $<number>, $zero
uint32_t copyToV0(uint32_t number) {
    return number << 21 | 2 << 11 | 0x21;
}

uint32_t jumpTo(uint32_t address) {
    return 0x08000000 | (address >> 2 & 0x03FFFFFF);  // j address
}

struct FaultRun {
    std::optional<GuestFault> fault;
    std::vector<sim::TraceRecord> trace;
    uint64_t stoppedAt = 0;
    int startResult = 0;
    std::optional<int> workerExit;  // what the first thread the module made returned
};

// Loads the shipped file with `words` written over the start of `function`, starts it and runs
// the console for 20 s.
FaultRun runPatched(const std::string& function, const std::vector<uint32_t>& words,
                    sim::GuestOptions options = {}) {
    testing_support::ModuleFileBytes file;
    options = testing_support::placedForThisTest(options);
    sim::ModuleImage image = sim::readModuleFile(file.bytes, sim::placementOf(options));
    const sim::ModuleSymbol* symbol = image.findSymbol(function);
    if (symbol == nullptr) {
        ADD_FAILURE() << "no function " << function;
        return {};
    }
    std::memcpy(image.memory.data() + (symbol->address - image.base), words.data(),
                words.size() * 4);
    TempStick stick;
    stick.saveFolder("SAVEDATA", "name=Active\n");
    sim::Console console(stick.root());
    console.trace().setRecording(true);
    auto module = std::make_unique<sim::GuestModule>(console, std::move(image), options);
    sim::GuestModule& guest = *module;
    console.loadModule(std::move(module));
    FaultRun run;
    run.startResult = console.startModule();
    console.runUntil(20 * SECOND);
    run.fault = guest.fault();
    run.trace = console.trace().records();
    run.stoppedAt = console.clock().now();
    if (const auto threads = console.threads().all(); !threads.empty()) {
        run.workerExit = threads[0]->exitStatus;
    }
    return run;
}

sim::ModuleImage shippedImage() {
    return sim::readModuleFile(testing_support::moduleFileBytes(),
                               sim::placementOf(testing_support::placedForThisTest({})));
}

uint32_t addressOf(const std::string& symbol) {
    return shippedImage().findSymbol(symbol)->address;
}

// A function that returns one register as it found it: on the loader's CPU (module_start) and
// on a thread's own (the worker), every register the start does not set holds the poison.
TEST(GuestRegisters, EveryRegisterAThreadsStartLeavesHoldsThePoison) {
    const struct {
        const char* name;
        uint32_t instruction;
    } registers[] = {
        {"$at", copyToV0(1)},  {"$v0", copyToV0(2)},  {"$v1", copyToV0(3)},  {"$a2", copyToV0(6)},
        {"$a3", copyToV0(7)},  {"$t0", copyToV0(8)},  {"$t1", copyToV0(9)},  {"$t2", copyToV0(10)},
        {"$t3", copyToV0(11)}, {"$t4", copyToV0(12)}, {"$t7", copyToV0(15)}, {"$s0", copyToV0(16)},
        {"$s7", copyToV0(23)}, {"$t8", copyToV0(24)}, {"$t9", copyToV0(25)}, {"$k0", copyToV0(26)},
        {"$k1", copyToV0(27)}, {"$fp", copyToV0(30)}, {"hi", MFHI_V0},       {"lo", MFLO_V0},
    };
    const int poison = static_cast<int>(sim::REGISTER_POISON);
    for (const auto& reg : registers) {
        SCOPED_TRACE(reg.name);
        const FaultRun loader = runPatched("module_start", {reg.instruction, JR_RA, NOP});
        EXPECT_FALSE(loader.fault);
        EXPECT_EQ(loader.startResult, poison);
        const FaultRun worker = runPatched("processThread", {reg.instruction, JR_RA, NOP});
        EXPECT_FALSE(worker.fault);
        EXPECT_EQ(worker.workerExit, poison);
    }
}

// The emulated CPU's stores at video memory's cached address go through the data cache: the
// frame after them does not show them, and the display says so; at the uncached address, and
// outside video memory, they show at once.
TEST(GuestVideoMemory, StoresThroughTheCachedAddressDoNotShowInTheNextFrame) {
    const struct {
        sim::FramebufferAddress place;
        uint32_t upperHalf;  // of the address stored at
        bool shownAtOnce;
    } cases[] = {
        {sim::FramebufferAddress::CachedVideoMemory, 0x0400, false},
        {sim::FramebufferAddress::UncachedVideoMemory, 0x4400, true},
        {sim::FramebufferAddress::MainMemory, sim::Display::MAIN_MEMORY_FRAMEBUFFER >> 16, true},
    };
    constexpr uint32_t RED = 0xFF0000FF;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upperHalf);
        const sim::GuestOptions options = testing_support::placedForThisTest({});
        sim::ModuleImage image =
            sim::readModuleFile(testing_support::moduleFileBytes(), sim::placementOf(options));
        const uint32_t store[] = {
            0x3C080000 | c.upperHalf,  // lui $t0, upper half
            0x3C09FF00,                // lui $t1, 0xFF00
            0x352900FF,                // ori $t1, $t1, 0x00FF: RED
            0xAD090000,                // sw  $t1, 0($t0): pixel (0, 0)
            JR_RA,
            NOP,
        };
        const sim::ModuleSymbol* start = image.findSymbol("module_start");
        ASSERT_NE(start, nullptr);
        std::memcpy(image.memory.data() + (start->address - image.base), store, sizeof store);
        TempStick stick;
        sim::Console console(stick.root());
        console.display().setFramebufferAddress(c.place);
        std::vector<sim::Frame> frames;
        console.display().setFrameSink([&](const sim::Frame& frame) { frames.push_back(frame); });
        console.loadModule(std::make_unique<sim::GuestModule>(console, std::move(image), options));
        console.startModule();
        console.runUntil(sim::Display::vblankTime(1));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].at(0, 0) == RED, c.shownAtOnce);
        EXPECT_EQ(console.display().firstUnshownDrawing().has_value(), !c.shownAtOnce);
    }
}

TEST(GuestFaults, LoadsAndStoresOutsideMemoryInTheLoadersCall) {
    for (const auto& [instruction, kind] :
         {std::pair{LW_V0_0_ZERO, GuestFault::Kind::BadLoad},
          std::pair{SW_ZERO_0_ZERO, GuestFault::Kind::BadStore}}) {
        const FaultRun run = runPatched("module_start", {instruction, NOP});
        ASSERT_TRUE(run.fault);
        EXPECT_EQ(run.fault->kind, kind);
        EXPECT_EQ(run.fault->thread, "loader");
        EXPECT_EQ(run.fault->address, 0u);
        EXPECT_EQ(run.fault->function, "module_start");
        EXPECT_EQ(run.startResult, -1);
        EXPECT_TRUE(run.trace.empty()) << "nothing ran after the fault";
        EXPECT_EQ(run.stoppedAt, 0u) << "the console ran no further";
    }
}

TEST(GuestFaults, AnInstructionTheConsolesCpuLacksIsNamedWhereItIs) {
    const FaultRun run = runPatched("module_start", {NOP, LD_V0_0_SP});
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->kind, GuestFault::Kind::MissingInstruction);
    EXPECT_EQ(run.fault->pc, addressOf("module_start") + 4);
    EXPECT_NE(run.fault->describe().find("64-bit"), std::string::npos) << run.fault->describe();
}

TEST(GuestFaults, AnUnalignedLoadIsACpuException) {
    const FaultRun run = runPatched("module_start", {LW_V0_1_SP, NOP});
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->kind, GuestFault::Kind::CpuException);
    EXPECT_NE(run.fault->detail.find("unaligned"), std::string::npos) << run.fault->detail;
}

// The worker's stack is 8192 bytes: going 8 KiB further down lands in the guard page below it,
// after the calls the worker made so far.
TEST(GuestFaults, TheWorkerOverflowingItsStackIsReportedWithItsLastCalls) {
    const FaultRun run =
        runPatched("processThread", {ADDIU_SP_SP_MINUS_8192, SW_ZERO_MINUS_4_SP, NOP});
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->kind, GuestFault::Kind::StackOverflow);
    EXPECT_EQ(run.fault->thread, "processThread");
    EXPECT_EQ(run.fault->function, "processThread");
    EXPECT_NE(run.fault->detail.find("8192-byte stack"), std::string::npos) << run.fault->detail;
    ASSERT_EQ(run.fault->lastCalls.size(), 2u);
    EXPECT_EQ(run.fault->lastCalls[0].rfind("sceKernelCreateThread called from", 0), 0u)
        << run.fault->lastCalls[0];
    EXPECT_NE(run.fault->lastCalls[1].find("(module_start)"), std::string::npos)
        << run.fault->lastCalls[1];
}

TEST(GuestFaults, ALoopWithoutSystemCallsIsStoppedByCountingItsInstructions) {
    sim::GuestOptions options;
    options.runawayInstructions = 2'000'000;
    options.watchdogPeriod = std::chrono::milliseconds(20);
    const FaultRun run = runPatched("module_start", {BRANCH_TO_SELF, NOP}, options);
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->kind, GuestFault::Kind::Runaway);
    EXPECT_EQ(run.fault->function, "module_start");
    EXPECT_NE(run.fault->detail.find("without a system call"), std::string::npos);
}

TEST(GuestFaults, ASystemCallGivenMemoryTheConsoleLacksStopsTheRun) {
    const FaultRun run =
        runPatched("module_start", {ADDIU_A0_ZERO_4, jumpTo(addressOf("sceIoDopen")), NOP});
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->kind, GuestFault::Kind::BadArgument);
    EXPECT_EQ(run.fault->address, 4u);
    EXPECT_NE(run.fault->detail.find("sceIoDopen was given a text at 0x00000004"),
              std::string::npos)
        << run.fault->detail;
    EXPECT_EQ(run.trace.size(), 0u) << "the call was not made";
}

// A stack far bigger than the loader's leaves room only for a fault, never for a crash of the
// program: the loader's stack is guarded too.
TEST(GuestFaults, TheLoadersStackIsGuardedToo) {
    const FaultRun run = runPatched("module_start", {LUI_T0_1, SUBU_SP_SP_T0, SW_ZERO_MINUS_4_SP});
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->kind, GuestFault::Kind::StackOverflow);
    EXPECT_EQ(run.fault->thread, "loader");
}

}  // namespace
