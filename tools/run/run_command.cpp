#include "run/run_command.h"

// The command as a page of steps: what was asked (run_options), what is run (run_engine) and who
// watches it, then what is written (run_outputs) and shown (run_report).

#include <optional>
#include <ostream>
#include <sstream>

#include "common/signal_block.h"
#include "companion/stick_profiles.h"
#include "run/demo_stick.h"
#include "run/frame_recorder.h"
#include "run/frame_timeline.h"
#include "run/run_engine.h"
#include "run/run_options.h"
#include "run/run_outputs.h"
#include "run/run_progress.h"
#include "run/run_report.h"

namespace quern {

namespace {

RunSetup setupOf(const RunOptions& options, const CheckedRun& run, const RunStick& stick,
                 const StopOnSignals& stopOnSignals) {
    RunSetup setup;
    setup.stickRoot = stick.root();
    setup.script = run.script;
    setup.duration = run.duration;
    setup.gamePicture = run.gamePicture.pixels;
    setup.moduleFile = options.module;
    setup.profile = options.profile;
    setup.order = stick.order();
    setup.pixelFormat = run.pixelFormat;
    setup.bufferWidth = run.bufferWidth;
    setup.stop = &stopOnSignals.requested();
    return setup;
}

// Who watches the run as it goes: the frame recorder, the frames kept for the animation and the
// contact sheet, the trace's text and the progress line.
struct Watchers {
    std::optional<FrameRecorder> recorder;
    FrameTimeline timeline;
    std::ostringstream traceText;
    std::optional<Progress> progress;
};

void watch(const RunOptions& options, const CheckedRun& run, std::ostream& err, Watchers& watchers,
           RunSetup& setup, RunFiles& files) {
    if (options.frames) {
        watchers.recorder.emplace(*options.frames, run.frameSelection, run.frameTimes);
        watchers.recorder->setScale(options.scale);
        files.frames = setup.frames = &*watchers.recorder;
    }
    if (options.animation || options.contactSheet) {
        setup.timeline = &watchers.timeline;
    }
    if (options.trace) {
        setup.traceOut = &watchers.traceText;
    }
    if (options.showProgress) {
        watchers.progress.emplace(err, run.duration, files.frames);
        setup.progress = [&progress = watchers.progress](uint64_t now) { (*progress)(now); };
    }
}

// Every option checked and, only then, the frames folder made ready; a refusal is told on `err`.
std::optional<CheckedRun> checkRun(const RunOptions& options, RunFiles& files, std::ostream& err) {
    try {
        CheckedRun run = checkOptions(options);
        if (options.frames) {
            files.framesRemoved = prepareFramesFolder(*options.frames);
        }
        return run;
    } catch (const Refusal& refusal) {
        err << refusal.message << "\nquern run: nothing was run\n";
        return std::nullopt;
    }
}

}  // namespace

int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err) {
    const StopOnSignals stopOnSignals;
    RunFiles files;
    const std::optional<CheckedRun> run = checkRun(options, files, err);
    if (!run) {
        return 1;
    }
    RunStick stick(run->stickRoot);
    if (options.keepDemoStick) {
        stick.keepDemo();
    }
    std::ostringstream ignored;
    printPlan(options.json ? ignored : out, options, *run, stick);
    std::vector<std::string> before;
    if (findPspFolder(stick.root())) {
        before = foldersUnder(stick.root(), stick.order());
    }

    RunSetup setup = setupOf(options, *run, stick, stopOnSignals);
    Watchers watchers;
    watch(options, *run, err, watchers, setup, files);
    const RunOutcome outcome = runModule(setup);
    watchers.progress.reset();
    if (!outcome.moduleLoaded) {
        err << "quern run: " << outcome.loadError.value_or("the module cannot be loaded")
            << "\nquern run: nothing was run\n";
        return 1;
    }
    if (outcome.stopped) {
        return reportInterrupted(err, options, outcome, files,
                                 stick.isDemo() && !options.keepDemoStick);
    }

    if (options.trace) {
        writeTrace(options, watchers.traceText.str(), files);
    }
    const RunReport report = reportOf(*run, stick, std::move(before), outcome);
    writePictures(options, outcome, report.analysis, watchers.timeline, files);
    if (options.json) {
        out << companion::jsonText(summaryJson(stick, report, outcome, files)) << "\n";
    } else {
        printReport(out, *run, report, outcome, files);
    }
    return reportFaults(err, outcome, files);
}

}  // namespace quern
