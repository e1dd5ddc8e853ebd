// Seconds of virtual time the simulated console runs per second of real time, over the demo
// stick and script (splash, three overlay sessions, two switches), with no frames written, with
// the frames that change, and with every frame; for the PC build and for the module file on the
// emulated CPU. The counter `virtual_s_per_s` is the figure. Then what the module file's frames
// cost the console's CPU, as counts of its own instructions (the same on every PC).
//
//   cmake --preset release && cmake --build --preset release --target run_benchmark
//   build/release/bench/run_benchmark
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench_stick.h"
#include "common/temporary_folder.h"
#include "run/button_script.h"
#include "run/demo_stick.h"
#include "run/frame_recorder.h"
#include "run/run_engine.h"

namespace {

enum class Frames { None, Changed, All };
enum class Form { Pc, ModuleFile };

void runDemo(benchmark::State& state, Frames frames, Form form = Form::Pc) {
    const quern::ButtonScript script = quern::parseButtonScript(quern::DEMO_SCRIPT, "demo");
    const uint64_t duration = *script.end;
    uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<quern::TemporaryFolder> stick(std::in_place, "quern-bench-stick-");
        std::optional<quern::TemporaryFolder> out(std::in_place, "quern-bench-frames-");
        quern::writeDemoStick(stick->path());
        std::optional<quern::FrameRecorder> recorder;
        if (frames != Frames::None) {
            recorder.emplace(out->path(), frames == Frames::All ? quern::FrameSelection::All
                                                                : quern::FrameSelection::Changed);
        }
        quern::RunSetup setup;
        setup.stickRoot = stick->path();
        setup.script = script;
        setup.duration = duration;
        setup.frames = recorder ? &*recorder : nullptr;
        if (form == Form::ModuleFile) {
            setup.moduleFile = QUERN_MODULE_FILE_PATH;
        }
        state.ResumeTiming();

        const quern::RunOutcome outcome = quern::runModule(setup);
        if (!outcome.moduleLoaded) {
            state.SkipWithError(outcome.loadError.value_or("the module cannot be loaded").c_str());
            break;
        }
        benchmark::DoNotOptimize(outcome.trace.size());

        state.PauseTiming();
        written += recorder ? recorder->written().size() : 0;
        recorder.reset();
        out.reset();
        stick.reset();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["virtual_s_per_s"] = benchmark::Counter(
        static_cast<double>(duration) / 1e6 * iterations, benchmark::Counter::kIsRate);
    state.counters["frames_written"] = static_cast<double>(written) / iterations;
}

void BM_DemoWithoutFrames(benchmark::State& state) {
    runDemo(state, Frames::None);
}
void BM_DemoWritingChangedFrames(benchmark::State& state) {
    runDemo(state, Frames::Changed);
}
void BM_DemoWritingEveryFrame(benchmark::State& state) {
    runDemo(state, Frames::All);
}

void BM_ModuleFileDemoWithoutFrames(benchmark::State& state) {
    runDemo(state, Frames::None, Form::ModuleFile);
}
void BM_ModuleFileDemoWritingChangedFrames(benchmark::State& state) {
    runDemo(state, Frames::Changed, Form::ModuleFile);
}

// The console's worker runs on its own thread, so only real time is meaningful.
BENCHMARK(BM_DemoWithoutFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoWritingChangedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoWritingEveryFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ModuleFileDemoWithoutFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModuleFileDemoWritingChangedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The module file, profiled, on two sticks: the demo, and the measuring stick whose pictures
// have no two pixels alike, with the overlay held open on entry 1 of 4 (the frame of
// module_bench's BM_DrawSelectorFrame). The median frame of each kind: its instructions and
// instructions per painted pixel. Counts, not times: one run gives them.

void BM_ModuleFileFrameCost(benchmark::State& state, bool demo) {
    const quern::ButtonScript script =
        demo ? quern::parseButtonScript(quern::DEMO_SCRIPT, "demo")
             : quern::parseButtonScript(testing_support::MEASURING_SCRIPT, "measuring script");
    std::optional<quern::ModuleFileFigures> figures;
    for (auto _ : state) {
        testing_support::TempStick stick;
        if (demo) {
            quern::writeDemoStick(stick.root());
        } else {
            testing_support::makeBenchmarkProfiles(stick, 3);
        }
        quern::RunSetup setup;
        setup.stickRoot = stick.root();
        setup.script = script;
        setup.duration = *script.end;
        setup.moduleFile = QUERN_MODULE_FILE_PATH;
        setup.profile = true;
        figures = quern::runModule(setup).figures;
    }
    if (!figures) {
        state.SkipWithError("the run gave no figures");
        return;
    }
    for (const quern::FrameKindFigures& kind : figures->frameKinds) {
        const std::string name = kind.kind == sim::FrameCost::Kind::Splash    ? "splash"
                                 : kind.kind == sim::FrameCost::Kind::Overlay ? "overlay"
                                 : kind.kind == sim::FrameCost::Kind::Step    ? "step"
                                                                              : "other";
        state.counters[name + "_instructions"] = static_cast<double>(kind.medianInstructions);
        state.counters[name + "_per_pixel"] = kind.medianPerPixel();
        if (kind.medianFileCalls > 0) {
            state.counters[name + "_file_calls"] = static_cast<double>(kind.medianFileCalls);
        }
    }
    for (const sim::StackUse& stack : figures->stacks) {
        state.counters["stack_" + stack.thread] = stack.highWater;
    }
    state.counters["text_rodata_bytes"] = figures->textAndReadOnlyData;
}
BENCHMARK_CAPTURE(BM_ModuleFileFrameCost, demo, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ModuleFileFrameCost, measuring_stick, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
