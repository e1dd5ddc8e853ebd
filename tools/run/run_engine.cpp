/*
 * Builds and runs one module run on a fresh simulated console. runModule loads the module (the
 * build compiled into this program, or a module file on the emulated CPU), calls onLoaded,
 * prepares the display, hands the script's events to the controller and power, then advances
 * virtual time in slices until the duration, a stop request or a halt. After the run it finishes
 * the frame recorder, calls onEnded while the console still exists, and gathers the trace,
 * vertical blanks, the worker's end, the profile table, any fault and any figures into the
 * RunOutcome.
 */
#include "run/run_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "console.h"
#include "guest_module.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "run/frame_recorder.h"
#include "run/frame_timeline.h"
#include "runtime/module.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

// The framebuffer's layout, the game's picture, and who takes the frames.
void prepareDisplay(sim::Display& display, const RunSetup& setup) {
    if (setup.pixelFormat != display.pixelFormat()) {
        display.setPixelFormat(setup.pixelFormat);
    }
    if (setup.bufferWidth != display.bufferWidth()) {
        display.setBufferWidth(setup.bufferWidth);
    }
    if (!setup.gamePicture.empty()) {
        display.setGamePicture(setup.gamePicture);
    }
    if (setup.frames || setup.timeline) {
        // The sink captures `setup` by reference, so it stays usable only while `setup` lives;
        // runModule holds it for the whole run. Each frame goes to the recorder first, then to the
        // timeline.
        display.setFrameSink([&setup](const sim::Frame& frame) {
            if (setup.frames) {
                (*setup.frames)(frame);
            }
            if (setup.timeline) {
                (*setup.timeline)(frame);
            }
        });
    } else {
        // When nothing takes the frames nothing looks at the screen, and the module only ever
        // writes the framebuffer (the module file's tests hold it to that): the game's repaint
        // after each drawn frame would be work that no one sees.
        display.setGameRepaints(false);
    }
}

// Starts the module and runs it to the end of the run, in slices of virtual time so that an
// interrupt is seen and progress can be told.
void runInSlices(sim::Console& console, const RunSetup& setup, RunOutcome& outcome) {
    const auto started = std::chrono::steady_clock::now();
    console.startModule();
    // 100,000 µs is 0.1 s of virtual time: a 30 s run takes 300 slices, so stop is looked at and
    // progress told up to 300 times. The last slice is cut at the duration: with 250,000 µs the
    // slices end at 100,000, 200,000 and 250,000.
    constexpr uint64_t SLICE_US = 100'000;
    while (console.clock().now() < setup.duration) {
        // Looked at before each slice, so a stop request takes effect within one slice; `stopped`
        // tells the caller to report the run as interrupted.
        if (setup.stop != nullptr && setup.stop->load()) {
            outcome.stopped = true;
            break;
        }
        console.runUntil(std::min(setup.duration, console.clock().now() + SLICE_US));
        if (setup.progress) {
            setup.progress(console.clock().now());
        }
        // Once the module reports halted, no more slices run, so virtualTime can end before
        // `duration`.
        if (console.module() != nullptr && console.module()->halted()) {
            break;
        }
    }
    // Wall time from startModule, including the progress calls made between slices.
    outcome.realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

std::optional<fs::path> findPspFolder(const fs::path& stickRoot) {
    const auto psp = sim::MemoryStick(stickRoot).resolve("ms0:/PSP");
    // A PSP that resolves to a file rather than a folder also gives none.
    return psp && fs::is_directory(*psp) ? psp : std::nullopt;
}

std::vector<std::string> foldersUnder(const fs::path& stickRoot,
                                      sim::MemoryStick::ListingOrder order) {
    std::vector<std::string> names;
    // Only folder entries are kept, in the listing order given; files are dropped.
    for (const auto& entry : sim::MemoryStick(stickRoot, order).listHost(ROOT_DIR).entries) {
        if (entry.folder) {
            names.push_back(entry.name);
        }
    }
    return names;
}

std::vector<Profile> profileTableOf(const sim::GuestModule* guest) {
    if (guest == nullptr) {
        // The PC build: a copy of its compiled-in table.
        return std::vector<Profile>(std::begin(profileTable), std::end(profileTable));
    }
    std::vector<Profile> table(MAX_PROFILES);
    const auto bytes = guest->object("profileTable");
    // The guest's bytes are copied only when their size is exactly MAX_PROFILES profiles;
    // otherwise the table stays MAX_PROFILES value-initialised entries.
    if (bytes.size() == sizeof(Profile) * table.size()) {
        std::memcpy(table.data(), bytes.data(), bytes.size());
    }
    return table;
}

LoadedModule loadModuleOfRun(sim::Console& console, const std::optional<fs::path>& moduleFile,
                             bool profile) {
    LoadedModule module;
    if (!moduleFile) {
        // The compiled-in module's statics are set back before loading, so an earlier run in this
        // process leaves nothing behind.
        resetModuleState();
        module.loaded = console.loadModule(module_info);
        if (!module.loaded) {
            module.error = "the module's export table has no module_start";
        }
        return module;
    }
    try {
        sim::GuestOptions options;
        options.profile = profile;
        module.guest = &sim::loadModuleFile(console, *moduleFile, options);
        module.loaded = true;
    } catch (const sim::ModuleFileError& refused) {
        module.error = "--module " + moduleFile->string() + ": " + refused.what();
    }
    return module;
}

void playScript(sim::Console& console, const ButtonScript& script) {
    // Every event is handed over before any virtual time runs, each carrying its own time.
    for (const ScriptEvent& event : script.events) {
        switch (event.action) {
            case ScriptAction::Hold:
                console.controller().press(event.time, event.buttons);
                break;
            case ScriptAction::Release:
                console.controller().release(event.time, event.buttons);
                break;
            case ScriptAction::Tap:
                console.controller().tap(event.time, event.buttons, event.duration);
                break;
            case ScriptAction::Stop:
                console.stopModuleAt(event.time);
                break;
            case ScriptAction::UsbOn:
                console.power().setUsb(event.time, sim::Power::Usb::StorageOn);
                break;
            case ScriptAction::UsbOff:
                console.power().setUsb(event.time, sim::Power::Usb::Off);
                break;
            case ScriptAction::Sleep:
                console.power().requestSleepAt(event.time);
                break;
        }
    }
}

RunOutcome runModule(const RunSetup& setup) {
    RunOutcome outcome;
    sim::Console console(setup.stickRoot, setup.order);
    // Recording starts before the module is loaded or run, so the worker's calls are in the trace
    // from the start, as the run analysis needs.
    console.trace().setRecording(true);
    const LoadedModule module = loadModuleOfRun(console, setup.moduleFile, setup.profile);
    outcome.moduleLoaded = module.loaded;
    outcome.loadError = module.error;
    // A refused load returns with only moduleLoaded and loadError set; onLoaded and onEnded are
    // then never called.
    if (!module.loaded) {
        return outcome;
    }
    const sim::GuestModule* guest = module.guest;
    if (setup.onLoaded) {
        setup.onLoaded(console, guest);
    }
    if (setup.frames) {
        setup.frames->setStop(setup.stop);
    }
    prepareDisplay(console.display(), setup);
    playScript(console, setup.script);
    runInSlices(console, setup, outcome);
    // The recorder is finished at the final virtual time, before onEnded.
    if (setup.frames) {
        setup.frames->finish(console.clock().now());
    }
    if (setup.onEnded) {
        setup.onEnded(console);
    }
    outcome.virtualTime = console.clock().now();
    outcome.verticalBlanks = console.display().verticalBlanks();
    // The module makes one thread, the worker. An ended thread keeps the time it last woke up,
    // and it runs without the clock moving (but for file costs) until it returns.
    for (const sim::ThreadInfo* thread : console.threads().all()) {
        // If no thread has ended, workerEndedAt stays empty; with more than one, the last listed
        // wins.
        if (thread->state == sim::ThreadState::Ended) {
            outcome.workerEndedAt = thread->wakeTime;
        }
    }
    // The JSON text is written first and the records are then taken for the outcome.
    if (setup.traceOut) {
        console.trace().writeJsonLines(*setup.traceOut);
    }
    outcome.trace = console.trace().takeRecords();
    outcome.profileTable = profileTableOf(guest);
    if (guest != nullptr && guest->fault()) {
        outcome.moduleFault = guest->fault()->describe();
    }
    // Figures exist only for a module file run with --profile.
    if (guest != nullptr && setup.profile) {
        outcome.figures = figuresOf(*guest);
    }
    return outcome;
}

}  // namespace quern
