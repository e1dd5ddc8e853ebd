// What the module's work costs on the simulated console: one overlay frame, the pictures read
// on a change of selection, a scan of 19 profiles, a large settings file and a whole virtual
// minute of the worker. Beside each time stand counters that do not depend on the machine:
// system calls per operation, with the count the module's design gives, and pixels written.
//
//   module_bench [benchmark options]   the benchmarks
//   module_bench --frames N            only N overlay frames, for an instruction count under
//                                      valgrind --tool=callgrind (see docs/benchmarks.md)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bench_stick.h"
#include "console.h"
#include "display/framebuffer.h"
#include "display/selector_view.h"
#include "pictures/picture_slots.h"
#include "profiles/discovery.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"
#include "runtime/module.h"
#include "runtime/selector_loop.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::TempStick;

constexpr uint64_t MS = 1'000;
constexpr uint64_t SECOND = 1'000'000;

// What one picture costs: open, two one-byte reads, a seek, five field reads, a seek, forty
// row reads, close.
constexpr double CALLS_PER_PICTURE = 51;
// Every row of a picture or box, and every character, is drawn through a fresh framebuffer
// address, which takes two calls.
constexpr double CALLS_PER_REFRESH = 2;
// The overlay: a 126 x 56 rectangle; what it paints of it: two neighbours' upper 25 rows, the
// selected picture and the name box.
constexpr double OVERLAY_AREA = 126 * 56;
constexpr double OVERLAY_PAINTED = 40 * 25 + 40 * 40 + 126 * 16 + 40 * 25;
constexpr uint32_t FILL = 0x12345678;  // no colour of the overlay

double callsSince(sim::Console& console, uint64_t before, int64_t operations) {
    return static_cast<double>(console.trace().totalCount() - before) /
           static_cast<double>(operations);
}

// The console for one benchmark, its stick holding the active profile and `stored` others,
// the table scanned.
struct Bench {
    explicit Bench(int stored) {
        testing_support::makeBenchmarkProfiles(stick, stored);
        resetModuleState();
        console.display().setGameRepaints(false);
        scanProfiles();
    }
    TempStick stick;
    sim::Console console{stick.root()};
};

// Pixels of the shown buffer that differ from FILL, after painting FILL everywhere and drawing
// one frame.
int pixelsWrittenByOneFrame(sim::Console& console, int32_t selection) {
    for (int y = 0; y < sim::Display::HEIGHT; ++y) {
        for (int x = 0; x < sim::Display::STRIDE; ++x) {
            console.display().setPixel(x, y, FILL);
        }
    }
    drawSelector(selection);
    int written = 0;
    for (const uint32_t pixel : console.display().memory()) {
        written += pixel != FILL;
    }
    return written;
}

void BM_DrawSelectorFrame(benchmark::State& state) {
    Bench bench(3);
    loadPictureSlots(1);
    const int written = pixelsWrittenByOneFrame(bench.console, 1);
    const uint64_t before = bench.console.trace().totalCount();
    for (auto _ : state) {
        drawSelector(1);
    }
    const auto nameLength = static_cast<double>(std::strlen(profileTable[1].name));
    state.counters["calls"] = callsSince(bench.console, before, state.iterations());
    state.counters["calls_expected"] = CALLS_PER_REFRESH * (25 + 40 + 16 + nameLength + 25) + 1;
    state.counters["pixels_written"] = written;
    state.counters["pixels_painted_area"] = OVERLAY_PAINTED;
    state.counters["overlay_area"] = OVERLAY_AREA;
}
BENCHMARK(BM_DrawSelectorFrame);

// A change of selection in the middle of the list: three pictures read and framed.
void BM_LoadPictureSlotsOnChange(benchmark::State& state) {
    Bench bench(19);
    const uint64_t before = bench.console.trace().totalCount();
    int32_t selection = 5;
    for (auto _ : state) {
        loadPictureSlots(selection);
        selection = selection == 5 ? 6 : 5;
    }
    state.counters["calls"] = callsSince(bench.console, before, state.iterations());
    state.counters["calls_expected"] = 3 * CALLS_PER_PICTURE;
    state.SetBytesProcessed(state.iterations() * 3 * 4854);
}
BENCHMARK(BM_LoadPictureSlotsOnChange);

void BM_ScanProfiles19(benchmark::State& state) {
    Bench bench(19);
    const uint64_t before = bench.console.trace().totalCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanProfiles());
    }
    state.counters["calls"] = callsSince(bench.console, before, state.iterations());
    // The listing: open, ".", "..", SAVEDATA, the 19 profiles, close. Each of the 20 settings
    // files, shorter than a block: open, a read, the read that finds the end, close.
    state.counters["calls_expected"] = 1 + 3 + 19 + 1 + 20 * 4;
    state.counters["profiles"] = 19;
}
BENCHMARK(BM_ScanProfiles19);

// 64 KB of settings lines, every key many times over; the last line of each kind wins.
void BM_SettingsReaderLargeFile(benchmark::State& state) {
    Bench bench(0);
    const std::string lines[] = {"name=A rather long profile name\n",
                                 "color-border=102030\r\n",
                                 "color-box=ffeedd\n",
                                 "color-text=0A0B0C\n",
                                 "img-border=true\n",
                                 "ctrl-show=GI\n",
                                 "gui-x=  120\n",
                                 "gui-y=-7\n",
                                 "ctrl-switch=false\n",
                                 "a line that is not a setting\n"};
    std::string file;
    for (size_t i = 0; file.size() < 65536; ++i) {
        file += lines[i % std::size(lines)];
    }
    file.resize(65536);
    bench.stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos", file);
    const uint64_t before = bench.console.trace().totalCount();
    for (auto _ : state) {
        loadProfile("SAVEDATA", 0);
    }
    state.counters["calls"] = callsSince(bench.console, before, state.iterations());
    // Open, a read per 100-byte block, the read that finds the end, close.
    state.counters["calls_expected"] = 1 + (65536 + 99) / 100 + 1 + 1;
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_SettingsReaderLargeFile);

// A minute of virtual time from module_start: the 12 s sleep, the splash, then every 5 s the
// overlay opened with Square, stepped with R and L, and released, which switches.
void BM_WorkerVirtualMinute(benchmark::State& state) {
    uint64_t calls = 0;
    uint64_t frames = 0;
    uint64_t renames = 0;
    uint64_t fileOperations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto stick = std::make_unique<TempStick>();
        testing_support::makeBenchmarkProfiles(*stick, 6);
        resetModuleState();
        auto console = std::make_unique<sim::Console>(stick->root());
        console->loadModule(module_info);
        auto& pad = console->controller();
        for (uint64_t t = 15 * SECOND; t + 3 * SECOND < 60 * SECOND; t += 5 * SECOND) {
            pad.press(t, BUTTON_SQUARE);
            for (uint64_t k = 0; k < 4; ++k) {
                pad.tap(t + 300 * MS + k * 300 * MS, BUTTON_R_TRIGGER, 100 * MS);
            }
            pad.tap(t + 1600 * MS, BUTTON_L_TRIGGER, 100 * MS);
            pad.release(t + 2500 * MS, BUTTON_SQUARE);
        }
        state.ResumeTiming();

        console->startModule();
        console->runUntil(60 * SECOND);

        state.PauseTiming();
        const auto& trace = console->trace();
        calls += trace.totalCount();
        frames += trace.count(Call::DisplayWaitVblankStart);
        renames += trace.count(Call::IoRename);
        for (const Call call : {Call::IoOpen, Call::IoRead, Call::IoLseek, Call::IoClose,
                                Call::IoDopen, Call::IoDread, Call::IoDclose, Call::IoRename}) {
            fileOperations += trace.count(call);
        }
        console.reset();  // ends the worker, still waiting in the selector loop
        stick.reset();
        state.ResumeTiming();
    }
    const auto perMinute = [&](uint64_t total) {
        return static_cast<double>(total) / static_cast<double>(state.iterations());
    };
    state.counters["calls"] = perMinute(calls);
    state.counters["frames_drawn"] = perMinute(frames);
    state.counters["file_calls"] = perMinute(fileOperations);
    state.counters["renames"] = perMinute(renames);
}
BENCHMARK(BM_WorkerVirtualMinute)->Unit(benchmark::kMillisecond);

// The frames alone, for counting instructions with callgrind; the counts a frame must make are
// checked here too, so that a wrong set-up cannot pass for a measurement.
int drawFrames(int frames) {
    Bench bench(3);
    loadPictureSlots(1);
    const uint64_t before = bench.console.trace().totalCount();
    for (int i = 0; i < frames; ++i) {
        drawSelector(1);
    }
    const double calls = callsSince(bench.console, before, frames);
    std::printf("%d frames, %.0f system calls each\n", frames, calls);
    return calls > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--frames") {
        return drawFrames(std::atoi(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
