// One scenario played on either form of the module, the module compiled for the PC or the module
// file on the emulated CPU, and what a run leaves to compare: every system call with its
// arguments as values and its virtual time, every frame a person would have seen, and the stick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "guest_module.h"
#include "module_types.h"
#include "temp_stick.h"

namespace testing_support {

enum class ModuleForm { Pc, File };
std::string formName(ModuleForm form);

// Where the build has no module file (no console cross compiler, or the console CPU's own
// build): marks the running test skipped, so that the summary shows its module-file half did
// not play. What the test checked of the PC build still counts.
void skipModuleFileHalf();
// The forms of the module this build can run: the PC build, and the module file where there is
// one (else the test is marked as above).
std::vector<ModuleForm> formsOfThisBuild();

// The module file the build made for the simulated console.
std::filesystem::path moduleFilePath();
// `options` with the module file placed, when they do not say where, at the kernel base of the
// running test: one of sim::GUEST_KERNEL_MODULE_BASES chosen by the test's name, so that the
// tests together play the file at every base and each test always at the same one.
sim::GuestOptions placedForThisTest(sim::GuestOptions options);
// Loads a fresh module of that form into the console.
void loadModule(sim::Console& console, ModuleForm form, const sim::GuestOptions& options = {});
// As loadModule, but from the bytes of a module file (a deliberately broken one, say).
void loadModuleBytes(sim::Console& console, std::span<const uint8_t> file,
                     const sim::GuestOptions& options = {});
std::vector<uint8_t> moduleFileBytes();

// The module's profile table and `running` flag, whichever form runs.
std::vector<Profile> profileTableOf(const sim::Console& console);
bool runningOf(const sim::Console& console);

struct Scenario {
    std::string name;
    std::function<void(const TempStick&)> makeStick;
    // Buttons, faults (through Console::at), module_stop times, display settings.
    std::function<void(sim::Console&)> setUp;
    uint64_t until = 0;
};

struct RunRecord {
    std::vector<sim::TraceRecord> trace;
    std::vector<sim::Frame> frames;  // the first and every one that differs from the one before
    std::map<std::string, std::string> stickAfter;
    std::vector<Profile> profileTable;
    std::optional<std::string> fault;  // of the module file's CPU
    // The first frame that did not show what the module drew (its stores still in the CPU's
    // data cache), in words.
    std::optional<std::string> unshown;
};

// A frame sink's body: keeps `frame` when it differs from the last one kept.
void keepIfChanged(std::vector<sim::Frame>& frames, const sim::Frame& frame);
// What a run leaves at its end: the trace, the profile table, the first frame that did not
// show what was drawn, and any fault of the module file's CPU.
void recordEnd(sim::Console& console, RunRecord& record);

RunRecord runScenario(const Scenario& scenario, ModuleForm form,
                      const sim::GuestOptions& options = {},
                      std::span<const uint8_t> moduleFile = {});

// A console for end-to-end tests: the module compiled for the PC runs in it as the test drives
// it. Afterwards the same run plays on the module file, from a copy of the stick as it was at
// module_start, with the same buttons, clock, display settings and module_stop times, and the
// two must agree call for call and pixel for pixel. Faults set before module_start are played
// again too. Where the build has no module file only the PC build runs, and the test is marked
// skipped.
class DifferentialRun {
  public:
    explicit DifferentialRun(const TempStick& stick);
    ~DifferentialRun();
    DifferentialRun(const DifferentialRun&) = delete;
    DifferentialRun& operator=(const DifferentialRun&) = delete;

    sim::Console& console() { return *console_; }
    // module_start of the PC build, the stick copied first.
    int start(uint32_t argSize = 0, const void* argp = nullptr);
    // Ends the PC build's run (the console goes away) and plays it on the module file; the
    // first difference, if any.
    std::optional<std::string> replayOnModuleFile();

  private:
    const TempStick& stick_;
    std::unique_ptr<sim::Console> console_;
    std::unique_ptr<TempStick> stickAtStart_;
    sim::Faults faultsAtStart_;
    std::vector<uint8_t> startArguments_;
    std::vector<sim::Frame> frames_;
};

// The first frame of `console` that did not show what the module drew into it, in words.
std::optional<std::string> unshownDrawing(sim::Console& console);

// The first difference between two runs, in words: the first differing call (operation,
// arguments, result, time), a frame of either that did not show what was drawn, or the first
// differing frame pixel, or the stick or table after; none when they agree.
// Addresses compare only as null or not: the two forms keep their data in different places.
std::optional<std::string> firstDifference(const RunRecord& pc, const RunRecord& file);

}  // namespace testing_support
