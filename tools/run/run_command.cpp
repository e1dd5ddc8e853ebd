#include "run/run_command.h"

// The command as a page of steps: what was asked (run_options), what is run (run_engine) and who
// watches it, then what is written (run_outputs) and shown (run_report).

#include <chrono>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include "common/signal_block.h"
#include "companion/stick_profiles.h"
#include "companion/stick_safety.h"
#include "run/demo_stick.h"
#include "run/frame_recorder.h"
#include "run/frame_timeline.h"
#include "run/module_switches.h"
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

// A person's stick, held for the whole run: no other command of this program renames anything
// on it meanwhile, and a run killed between two renames of a switch is put right as a switch is.
struct HeldStick {
    explicit HeldStick(const std::filesystem::path& root) : stick(root), lock(stick, "run") {}
    sim::MemoryStick stick;
    companion::StickLock lock;
};

// Every option checked, the stick looked at and held, the frames' size agreed to, and only then
// the frames folder made ready; a refusal is told on `err`.
std::optional<CheckedRun> checkRun(const RunOptions& options, std::istream& in, std::ostream& err,
                                   RunFiles& files, std::optional<HeldStick>& held) {
    try {
        CheckedRun run = checkOptions(options);
        std::optional<std::string> refusal;
        try {
            if (run.stickRoot) {
                refusal = stickRefusal(sim::MemoryStick(*run.stickRoot));
            }
        } catch (const std::exception& failure) {
            refusal = failure.what();
        }
        if (refusal) {
            throw Refusal{"--stick " + run.stickRoot->string() + ": " + *refusal};
        }
        confirmFrameVolume(options, run, in, err);
        if (run.stickRoot) {
            try {
                held.emplace(*run.stickRoot);
            } catch (const std::exception& refused) {
                throw Refusal{refused.what()};
            }
            if (held->lock.staleNote) {
                err << "quern run: note: " << *held->lock.staleNote << "\n";
            }
        }
        if (options.frames) {
            files.framesRemoved = prepareFramesFolder(*options.frames);
        }
        return run;
    } catch (const Refusal& refusal) {
        err << refusal.message << "\nquern run: nothing was run\n";
        return std::nullopt;
    }
}

// What the module's switches came to that the report does not show: a switch quern held back,
// and a stick left without SAVEDATA.
void reportSwitchNotes(std::ostream& err, const ModuleSwitches& switches) {
    for (const SwitchNote& note : switches.notes()) {
        if (note.ending == SwitchEnding::Withheld || note.ending == SwitchEnding::Stranded) {
            err << "quern run: " << formatTime(note.time / 1000 * 1000) << ": " << note.text
                << "\n";
        }
    }
}

}  // namespace

int runCommand(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const StopOnSignals stopOnSignals;
    const std::atomic<bool>& stop = stopOnSignals.requested();
    RunFiles files;
    std::optional<HeldStick> held;
    const std::optional<CheckedRun> run = checkRun(options, in, err, files, held);
    if (!run) {
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    // With the trace on the standard output, what is said for people goes to the error stream.
    std::ostream& text = options.trace == "-" ? err : out;
    RunStick stick(run->stickRoot);
    if (options.keepDemoStick) {
        stick.keepDemo();
    }
    std::ostringstream ignored;
    printPlan(options.json ? ignored : text, options, *run, stick);
    std::vector<std::string> before;
    if (findPspFolder(stick.root())) {
        before = foldersUnder(stick.root(), stick.order());
    }

    RunSetup setup = setupOf(options, *run, stick, stopOnSignals);
    Watchers watchers;
    watch(options, *run, err, watchers, setup, files);
    std::optional<ModuleSwitches> switches;
    setup.onLoaded = [&](sim::Console& console, const sim::GuestModule* guest) {
        SwitchSafety safety;
        safety.record = !stick.isDemo();
        safety.afterRename = options.afterRename;
        switches.emplace(console, guest, std::move(safety));
    };
    setup.onEnded = [&](sim::Console&) { switches->detach(); };
    const RunOutcome outcome = runModule(setup);
    watchers.progress.reset();
    if (!outcome.moduleLoaded) {
        err << "quern run: " << outcome.loadError.value_or("the module cannot be loaded")
            << "\nquern run: nothing was run\n";
        return 1;
    }
    reportSwitchNotes(err, *switches);
    const bool demoRemoved = stick.isDemo() && !options.keepDemoStick;
    if (outcome.stopped || stop) {
        return reportInterrupted(err, options, *run, outcome, files, demoRemoved);
    }

    if (options.trace) {
        writeTrace(options, watchers.traceText.str(), files, out);
    }
    RunReport report = reportOf(*run, stick, std::move(before), outcome);
    writePictures(options, outcome, report.analysis, watchers.timeline, files, stop);
    if (stop) {
        return reportInterrupted(err, options, *run, outcome, files, demoRemoved);
    }
    report.commandSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.json) {
        out << companion::jsonText(summaryJson(stick, report, outcome, files)) << "\n";
    } else {
        printReport(text, *run, report, outcome, files);
    }
    return reportFaults(err, outcome, files);
}

int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err) {
    std::istringstream nothing;
    return runCommand(options, nothing, out, err);
}

}  // namespace quern
