// Seconds of virtual time the simulated console runs per second of real time, over the demo
// stick and script (splash, three overlay sessions, two switches), with no frames written, with
// the frames that change, and with every frame. The counter `virtual_s_per_s` is the figure.
//
//   cmake --preset release && cmake --build --preset release --target run_benchmark
//   build/release/bench/run_benchmark
#include <benchmark/benchmark.h>

#include <optional>

#include "button_script.h"
#include "demo_stick.h"
#include "frame_recorder.h"
#include "run_command.h"

namespace {

enum class Frames { None, Changed, All };

void runDemo(benchmark::State& state, Frames frames) {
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
        const quern::RunSetup setup{
            stick->path(), script, duration, {}, recorder ? &*recorder : nullptr, nullptr};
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

// The console's worker runs on its own thread, so only real time is meaningful.
BENCHMARK(BM_DemoWithoutFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoWritingChangedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoWritingEveryFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
