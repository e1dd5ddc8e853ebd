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

#include "button_script.h"
#include "demo_stick.h"
#include "frame_recorder.h"
#include "run_command.h"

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

// The demo on the module file, profiled: the median frame of each kind, its instructions and
// instructions per painted pixel. Counts, not times: one run gives them.
void BM_ModuleFileFrameCost(benchmark::State& state) {
    const quern::ButtonScript script = quern::parseButtonScript(quern::DEMO_SCRIPT, "demo");
    std::optional<quern::ModuleFileFigures> figures;
    for (auto _ : state) {
        quern::TemporaryFolder stick("quern-bench-stick-");
        quern::writeDemoStick(stick.path());
        quern::RunSetup setup;
        setup.stickRoot = stick.path();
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
    state.counters["text_rodata_bytes"] = figures->code + figures->readOnly;
}
BENCHMARK(BM_ModuleFileFrameCost)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
