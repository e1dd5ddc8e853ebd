// Whole runs of the worker with scripted buttons over random sticks, while the simulated
// console makes files, listings and renames fail at random moments: no save-data folder is
// lost, merged or overwritten, the worker keeps sampling the controller after every fault, and
// it still ends promptly after module_stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bmp_file.h"
#include "console.h"
#include "display/framebuffer.h"
#include "module_file_bytes.h"
#include "module_runs.h"
#include "module_types.h"
#include "pictures/picture_slots.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"
#include "runtime/selector_loop.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::ModuleForm;
using testing_support::TempStick;

constexpr int RUNS = 40;
constexpr uint32_t BASE_SEED = 19700101;
constexpr uint64_t MS = 1'000;
constexpr uint64_t SECOND = 1'000'000;
// The worker samples from about 14.5 s on; the first fault may come during the start-up.
constexpr uint64_t SCRIPT_START = 15 * SECOND;
// Long enough for the closed overlay's 50 ms cycle and a whole pass of the open one.
constexpr uint64_t STILL_SAMPLING_WITHIN = 1 * SECOND;
// Real time a whole test may take before it is taken for hung, under the sanitizers too.
constexpr auto HANG_LIMIT = std::chrono::seconds(120);

// Letters of show chords the script can hold: neither trigger, so that holding the chord
// neither steps nor, with the other trigger, stops the worker.
constexpr const char* CHORD_LETTERS = "ABCDEFGHKL";

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Aborts with the seed of the run when a run stops advancing: a module that loops without
// waiting never gives the console back, so the test itself cannot notice.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, HANG_LIMIT, [this] { return finished_; })) {
                  std::fprintf(stderr, "the worker hung in the run with seed %u\n", seed_);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    void running(uint32_t seed) {
        std::lock_guard lock(mutex_);
        seed_ = seed;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    uint32_t seed_ = 0;
    std::thread thread_;
};

// Everything each folder under PSP/ holds, as one text per folder, names left out: a switch
// moves contents under new names, and nothing may make a content disappear or double.
std::multiset<std::string> folderContents(const TempStick& stick) {
    std::map<std::string, std::string> byFolder;
    for (const auto& [path, content] : stick.snapshot()) {
        if (path.rfind("PSP/", 0) != 0) {
            continue;
        }
        const std::string rest = path.substr(4);
        const size_t slash = rest.find('/');
        const std::string folder =
            slash == std::string::npos ? "file " + rest : rest.substr(0, slash);
        byFolder[folder] +=
            rest.substr(slash == std::string::npos ? rest.size() : slash) + '\0' + content + '\0';
    }
    std::multiset<std::string> contents;
    for (const auto& [folder, content] : byFolder) {
        contents.insert(content);
    }
    return contents;
}

std::string randomProfileName(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::string prefix = kind(rng) == 0 ? "savedata" : "SAVEDATA";
    switch (kind(rng)) {
        case 0:
            return prefix + "X" + std::to_string(kind(rng));
        case 1:
            return prefix + "_" + std::string(22, 'L');  // 31 characters: listed, never loaded
        default:
            return prefix + "_" + std::to_string(std::uniform_int_distribution<int>(0, 29)(rng));
    }
}

// Settings that change what the script must press: another chord, press mode, a position.
std::string randomSettings(std::mt19937& rng, const std::string& name) {
    std::string settings = "name=" + name.substr(0, 15) + "\n";
    std::bernoulli_distribution sometimes(0.25);
    if (sometimes(rng)) {
        settings += std::string("ctrl-show=") + CHORD_LETTERS[rng() % 10] +
                    CHORD_LETTERS[rng() % 10] + "\n";
    }
    if (sometimes(rng)) {
        settings += "ctrl-switch=true\n";
    }
    if (sometimes(rng)) {
        settings += "gui-x=" + std::to_string(static_cast<int>(rng() % 500) - 50) +
                    "\ngui-y=" + std::to_string(static_cast<int>(rng() % 300) - 50) + "\n";
    }
    if (sometimes(rng)) {
        settings += "img-border=off\ncolor-box=" + std::to_string(rng() % 900000 + 100000) + "\n";
    }
    return settings;
}

// A save-data folder whose marker says which it is, often with settings and a picture.
void makeSaveFolder(const TempStick& stick, std::mt19937& rng, const std::string& name,
                    uint32_t seed) {
    const std::string base = "PSP/" + name;
    stick.file(base + "/DATA.BIN", "save data of " + name + " in run " + std::to_string(seed));
    if (std::bernoulli_distribution(0.7)(rng)) {
        stick.file(base + "/XELQ20110315/profile.infos", randomSettings(rng, name));
    }
    const int picture = std::uniform_int_distribution<int>(0, 3)(rng);
    if (picture <= 1) {
        stick.file(base + "/XELQ20110315/profile.bmp", testing_support::bmpFile({}));
    } else if (picture == 2) {
        stick.file(base + "/XELQ20110315/profile.bmp",
                   testing_support::bmpFile({}).substr(0, 1000));
    }
}

void makeRandomStick(const TempStick& stick, std::mt19937& rng, uint32_t seed) {
    stick.folder("PSP/GAME");
    std::set<std::string> taken = {"GAME"};
    // Sometimes a file bears the name a switch picks for the active folder: that rename is
    // refused, and so is the second, every time.
    if (rng() % 4 == 0) {
        const std::string fileName = "SAVEDATA_" + std::to_string(rng() % 3);
        stick.file("PSP/" + fileName, "a file with a profile's name");
        taken.insert(fileName);
    }
    if (std::bernoulli_distribution(0.85)(rng)) {
        makeSaveFolder(stick, rng, "SAVEDATA", seed);
        taken.insert("SAVEDATA");
    }
    // Now and then more than the 19 that are listed.
    const int count = std::uniform_int_distribution<int>(1, rng() % 5 == 0 ? 24 : 12)(rng);
    for (int i = 0; i < count; ++i) {
        const std::string name = randomProfileName(rng);
        if (taken.insert(upper(name)).second) {
            makeSaveFolder(stick, rng, name, seed);
        }
    }
}

// One failure the console can inject, set at the start of a window and cleared at its end.
std::function<void(sim::Faults&)> randomFault(std::mt19937& rng) {
    const char* file = rng() % 2 ? "profile.infos" : "profile.bmp";
    const int choice = std::uniform_int_distribution<int>(0, 6)(rng);
    const auto small = static_cast<int>(rng() % 12);
    switch (choice) {
        case 0:
            return [=](sim::Faults& f) { f.failOpen(file, small % 4); };
        case 1:
            return [=](sim::Faults& f) { f.failReadAfter(file, small * 17); };
        case 2:
            return [=](sim::Faults& f) { f.shortReads(file, static_cast<uint32_t>(small + 1)); };
        case 3:
            return [](sim::Faults& f) { f.failListingOpen("ms0:/PSP"); };
        case 4:
            return [=](sim::Faults& f) { f.failListingReadAfter(small); };
        case 5:
            return [=](sim::Faults& f) { f.failRename(small % 2 + 1); };
        default:
            return [](sim::Faults& f) {
                f.failRename(1);
                f.failRename(2);
            };
    }
}

struct RunFigures {
    int cycles = 0;
    int switches = 0;  // cycles after which the active folder held other contents
    int faultWindows = 0;
};

// One run of a random stick, buttons and faults, on either form of the module. When asked to
// record, it keeps the calls, the frames, the stick and the table, to compare the two forms.
class FaultInjectionRun {
  public:
    FaultInjectionRun(uint32_t seed, ModuleForm form, bool record = false)
        : seed_(seed), rng_(seed), form_(form), recording_(record) {}

    // The module file to play instead of the shipped one (a deliberately broken one): only the
    // run is recorded, what it does is not checked.
    void playFile(std::vector<uint8_t> file) { file_ = std::move(file); }

    RunFigures run() {
        makeRandomStick(stick_, rng_, seed_);
        const auto before = folderContents(stick_);
        const bool checked = file_.empty();
        {
            sim::Console console(stick_.root());
            // What the game paints plays no part here, and repainting it costs most of the time.
            console.display().setGameRepaints(false);
            console.trace().setRecording(recording_);
            if (recording_) {
                console.display().setFrameSink([this](const sim::Frame& frame) {
                    testing_support::keepIfChanged(record_.frames, frame);
                });
            }
            if (checked) {
                testing_support::loadModule(console, form_);
            } else {
                testing_support::loadModuleBytes(console, file_);
            }
            const uint64_t scriptEnd = scriptCycles(console);
            scheduleFaults(console, scriptEnd);
            const int started = console.startModule();

            const uint64_t stopTime = scriptEnd + SECOND;
            console.stopModuleAt(stopTime);
            console.runUntil(stopTime + POLL_DELAY_US);
            if (checked) {
                EXPECT_EQ(started, 0);
                checkWorker(console, stopTime);
            }
            testing_support::recordEnd(console, record_);
        }
        record_.stickAfter = stick_.snapshot();
        if (!lastActive_.empty() && stick_.read("PSP/SAVEDATA/DATA.BIN") != lastActive_) {
            ++figures_.switches;
        }
        if (checked) {
            EXPECT_EQ(folderContents(stick_), before)
                << "a save-data folder was lost, merged or overwritten";
        }
        return figures_;
    }

    const testing_support::RunRecord& record() const { return record_; }

  private:
    // Open the overlay with the active profile's chord, tap R a few times, commit; again and
    // again. Each cycle looks at the table when it starts, as a player looks at the screen.
    uint64_t scriptCycles(sim::Console& console) {
        const int cycles = std::uniform_int_distribution<int>(2, 5)(rng_);
        uint64_t t = SCRIPT_START;
        for (int c = 0; c < cycles; ++c) {
            // Mostly a step or more away from the active profile, sometimes none.
            const int taps = rng_() % 8 == 0 ? 0 : std::uniform_int_distribution<int>(1, 4)(rng_);
            const uint64_t length = 300 * MS + static_cast<uint64_t>(taps) * 350 * MS + 200 * MS;
            console.at(t, [this, &console, t, taps] { startCycle(console, t, taps); });
            t += length + 700 * MS;
        }
        figures_.cycles = cycles;
        return t;
    }

    void startCycle(sim::Console& console, uint64_t t, int taps) {
        const std::string active =
            stick_.exists("PSP/SAVEDATA/DATA.BIN") ? stick_.read("PSP/SAVEDATA/DATA.BIN") : "";
        if (!lastActive_.empty() && active != lastActive_) {
            ++figures_.switches;
        }
        lastActive_ = active;

        const Profile entry0 = testing_support::profileTableOf(console)[0];
        const ButtonMask chord = entry0.showButtons != 0 ? entry0.showButtons : BUTTON_SQUARE;
        const bool pressMode = entry0.switchOnPress != 0;
        auto& controller = console.controller();
        const uint64_t end = t + 300 * MS + static_cast<uint64_t>(taps) * 350 * MS;
        if (pressMode) {
            controller.tap(t, chord, 100 * MS);    // opens; the overlay stays open
            controller.tap(end, chord, 150 * MS);  // pressed again: commits
        } else {
            controller.press(t, chord);
            controller.release(end, chord);
        }
        for (int k = 0; k < taps; ++k) {
            controller.tap(t + 200 * MS + static_cast<uint64_t>(k) * 350 * MS, BUTTON_R_TRIGGER,
                           100 * MS);
        }
    }

    // Fault windows one after another, from the start-up to the end of the script; after each
    // the worker must still be sampling the controller.
    void scheduleFaults(sim::Console& console, uint64_t scriptEnd) {
        // The first window may cover the loading at the end of the start-up sleep.
        uint64_t t = std::uniform_int_distribution<uint64_t>(11 * SECOND, SCRIPT_START)(rng_);
        while (t < scriptEnd) {
            const uint64_t length = std::min(
                std::uniform_int_distribution<uint64_t>(100 * MS, 2500 * MS)(rng_), scriptEnd - t);
            const auto fault = randomFault(rng_);
            console.at(t, [&console, fault] { fault(console.faults()); });
            console.at(t + length, [&console] { console.faults().clear(); });
            // The selector loop samples only once the start-up is over.
            const uint64_t from = std::max(t + length, SCRIPT_START);
            console.at(from, [this, &console] {
                samplesAtWindowEnd_.push_back(console.trace().count(Call::CtrlPeekBufferPositive));
            });
            console.at(from + STILL_SAMPLING_WITHIN, [this, &console] {
                samplesAfterWindow_.push_back(console.trace().count(Call::CtrlPeekBufferPositive));
            });
            ++figures_.faultWindows;
            t += length + std::uniform_int_distribution<uint64_t>(50 * MS, 1500 * MS)(rng_);
        }
    }

    void checkWorker(sim::Console& console, uint64_t stopTime) {
        ASSERT_EQ(samplesAtWindowEnd_.size(), samplesAfterWindow_.size());
        for (size_t w = 0; w < samplesAtWindowEnd_.size(); ++w) {
            EXPECT_GT(samplesAfterWindow_[w], samplesAtWindowEnd_[w])
                << "no controller sample within 1 s after fault window " << w;
        }
        const sim::ThreadInfo& worker = *console.threads().all().at(0);
        EXPECT_EQ(worker.state, sim::ThreadState::Ended)
            << "still running " << POLL_DELAY_US << " us after module_stop at " << stopTime;
        EXPECT_EQ(worker.exitStatus, 0);
        EXPECT_EQ(console.stick().openDescriptorCount(), 0u) << "a file or listing was left open";
        const Profile active = testing_support::profileTableOf(console)[0];
        EXPECT_STREQ(active.folder, "SAVEDATA");
        EXPECT_EQ(active.present, 1);
    }

    uint32_t seed_;
    std::mt19937 rng_;
    ModuleForm form_;
    bool recording_;
    std::vector<uint8_t> file_;
    testing_support::RunRecord record_;
    TempStick stick_;
    RunFigures figures_;
    std::string lastActive_;
    std::vector<uint64_t> samplesAtWindowEnd_;
    std::vector<uint64_t> samplesAfterWindow_;
};

TEST(FaultInjection, WholeRunsWithFailingFilesListingsAndRenamesLoseNoFolderAndNeverHang) {
    Watchdog watchdog;
    RunFigures total;
    for (int r = 0; r < RUNS; ++r) {
        const uint32_t seed = BASE_SEED + static_cast<uint32_t>(r);
        SCOPED_TRACE("seed " + std::to_string(seed));
        watchdog.running(seed);
        const RunFigures figures = FaultInjectionRun(seed, ModuleForm::Pc).run();
        total.cycles += figures.cycles;
        total.switches += figures.switches;
        total.faultWindows += figures.faultWindows;
        if (HasFatalFailure()) {
            return;
        }
    }
    // The runs must really open the overlay, switch and meet faults, or they show little.
    EXPECT_GT(total.switches, RUNS);
    EXPECT_GT(total.faultWindows, 2 * RUNS);
    ::testing::Test::RecordProperty("runs", RUNS);
    ::testing::Test::RecordProperty("switches", total.switches);
    ::testing::Test::RecordProperty("faultWindows", total.faultWindows);
    std::printf("%d runs, %d script cycles, %d switches seen, %d fault windows\n", RUNS,
                total.cycles, total.switches, total.faultWindows);
}

// Each of the random runs on the module file too: the same calls at the same times, the same
// frames, the same stick and table at the end. One test a run, so that they can run side by
// side.
class FaultInjectionOnTheModuleFile : public ::testing::TestWithParam<int> {};

TEST_P(FaultInjectionOnTheModuleFile, MakesTheSameCallsAndShowsTheSameFramesAsThePcBuild) {
#if defined(QUERN_WITH_MODULE_FILE)
    Watchdog watchdog;
    const uint32_t seed = BASE_SEED + static_cast<uint32_t>(GetParam());
    watchdog.running(seed);
    FaultInjectionRun pc(seed, ModuleForm::Pc, true);
    pc.run();
    FaultInjectionRun file(seed, ModuleForm::File, true);
    file.run();
    EXPECT_GE(pc.record().frames.size(), 2u) << "the game's picture, then what the module drew";
    const auto difference = testing_support::firstDifference(pc.record(), file.record());
    EXPECT_FALSE(difference) << *difference;
#else
    testing_support::skipModuleFileHalf();
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjectionOnTheModuleFile, ::testing::Range(0, RUNS),
                         [](const ::testing::TestParamInfo<int>& run) {
                             return "Seed" + std::to_string(BASE_SEED + run.param);
                         });

// A fault of the module file's own code in such a run is reported as what it is, where it
// happened and in which function, not as a run that stopped early.
TEST(FaultInjection, AFaultOfTheModuleFileIsReportedAsWhatItIs) {
#if defined(QUERN_WITH_MODULE_FILE)
    testing_support::ModuleFileBytes file;
    const sim::ModuleImage linked = sim::readModuleFile(file.bytes, 0);
    const sim::ModuleSymbol* draw = linked.findSymbol("drawSelector");
    ASSERT_NE(draw, nullptr);
    constexpr uint32_t SW_ZERO_0_ZERO = 0xAC000000;  // sw $zero, 0($zero)
    file.setWord(file.segmentOffset() + draw->address, SW_ZERO_0_ZERO);
    FaultInjectionRun pc(BASE_SEED, ModuleForm::Pc, true);
    pc.run();
    FaultInjectionRun broken(BASE_SEED, ModuleForm::File, true);
    broken.playFile(file.bytes);
    broken.run();
    const auto difference = testing_support::firstDifference(pc.record(), broken.record());
    ASSERT_TRUE(difference);
    for (const char* part :
         {"a store to unmapped memory", "(drawSelector)", "address 0x00000000"}) {
        EXPECT_NE(difference->find(part), std::string::npos) << part << " in: " << *difference;
    }
#else
    testing_support::skipModuleFileHalf();
#endif
}

}  // namespace
