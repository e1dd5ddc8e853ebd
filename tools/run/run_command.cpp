#include "run/run_command.h"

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

}  // namespace

int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err) {
    const StopOnSignals stopOnSignals;
    CheckedRun run;
    RunFiles files;
    try {
        run = checkOptions(options);
        // Only now that everything else is known to be usable is anything made on disk.
        if (options.frames) {
            files.framesRemoved = prepareFramesFolder(*options.frames);
        }
    } catch (const Refusal& refusal) {
        err << refusal.message << "\nquern run: nothing was run\n";
        return 1;
    }

    RunStick stick(run.stickRoot);
    if (options.keepDemoStick) {
        stick.keepDemo();
    }
    std::ostringstream ignored;
    printPlan(options.json ? ignored : out, options, run, stick);
    std::vector<std::string> before;
    if (findPspFolder(stick.root())) {
        before = foldersUnder(stick.root(), stick.order());
    }

    RunSetup setup = setupOf(options, run, stick, stopOnSignals);
    std::optional<FrameRecorder> recorder;
    if (options.frames) {
        recorder.emplace(*options.frames, run.frameSelection, run.frameTimes);
        recorder->setScale(options.scale);
        files.frames = setup.frames = &*recorder;
    }
    FrameTimeline timeline;
    if (options.animation || options.contactSheet) {
        setup.timeline = &timeline;
    }
    std::ostringstream traceText;
    if (options.trace) {
        setup.traceOut = &traceText;
    }
    std::optional<Progress> progress;
    if (options.showProgress) {
        progress.emplace(err, run.duration, files.frames);
        setup.progress = [&progress](uint64_t now) { (*progress)(now); };
    }
    const RunOutcome outcome = runModule(setup);
    progress.reset();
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
        writeTrace(options, traceText.str(), files);
    }
    const RunReport report = reportOf(run, stick, std::move(before), outcome);
    writePictures(options, outcome, report.analysis, timeline, files);
    if (options.json) {
        out << companion::jsonText(summaryJson(stick, report, outcome, files)) << "\n";
    } else {
        printReport(out, run, report, outcome, files);
    }
    return reportFaults(err, outcome, files);
}

}  // namespace quern
