// What is run: the unchanged module on a fresh simulated console over a stick, with the
// button script handed to its controller, run in slices of virtual time until the end of the
// run, an interrupt or a fault. `quern run`, `quern play` and the benchmarks run the module
// through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "display.h"
#include "memory_stick.h"
#include "module_types.h"
#include "run/button_script.h"
#include "run/module_file_figures.h"
#include "trace.h"

namespace sim {
class Console;
class GuestModule;
}  // namespace sim

namespace quern {

class FrameRecorder;
class FrameTimeline;

// How long a run lasts when neither --duration nor an "end" line says: at least this long, so the
// splash and the start of the selector loop are seen, and past the script's last line.
constexpr uint64_t DEFAULT_RUN_US = 30'000'000;
constexpr uint64_t RUN_PAST_LAST_LINE_US = 5'000'000;

// One run of the module, everything already checked.
struct RunSetup {
    std::filesystem::path stickRoot;
    ButtonScript script;
    uint64_t duration = DEFAULT_RUN_US;
    std::vector<uint32_t> gamePicture;  // 480 x 272, 0xAABBGGRR; empty: the console's own
    FrameRecorder* frames = nullptr;    // none: no frame is even captured (unless `timeline`)
    FrameTimeline* timeline = nullptr;  // keeps the frames that differ, in memory
    std::ostream* traceOut = nullptr;   // receives the call trace as JSON lines
    std::optional<std::filesystem::path> moduleFile;  // none: the module compiled for the PC
    bool profile = false;
    // Called now and then with the virtual time reached (for progress).
    std::function<void(uint64_t)> progress;
    // Set by a signal: the run stops at the next slice of virtual time.
    const std::atomic<bool>* stop = nullptr;
    // How the stick lists the folders under PSP/: as it stores them (a person's stick, as the
    // console lists them) or by name (the same on every PC).
    sim::MemoryStick::ListingOrder order = sim::MemoryStick::ListingOrder::ByName;
    // The framebuffer the display shows: pixel format and row width.
    int pixelFormat = sim::Display::PIXEL_FORMAT_8888;
    int bufferWidth = sim::Display::STRIDE;
    // Called once the module is loaded, before it starts: with the console and the module
    // file's GuestModule (none for the PC build), for whoever watches its switches.
    std::function<void(sim::Console&, const sim::GuestModule*)> onLoaded;
    // Called when the run is over, while the console still exists.
    std::function<void(sim::Console&)> onEnded;
};

struct RunOutcome {
    bool moduleLoaded = false;
    bool stopped = false;                    // ended early by `stop`
    std::optional<std::string> loadError;    // why the module file was refused
    std::optional<std::string> moduleFault;  // what stopped the module file's CPU
    std::optional<uint64_t> workerEndedAt;   // when the worker thread returned, if it did
    uint64_t virtualTime = 0;                // microseconds
    double realSeconds = 0;
    uint64_t verticalBlanks = 0;
    std::vector<sim::TraceRecord> trace;
    std::vector<Profile> profileTable;         // all entries, as the module left them
    std::optional<ModuleFileFigures> figures;  // of a profiled module file
};

// Loads the module fresh onto a new console over the stick, plays the script and runs until
// `duration`. The module's own statics are set back to what a fresh load gives first, so runs
// in one process do not see each other.
RunOutcome runModule(const RunSetup& setup);

// Hands the script's button events and its stop to the console, before it runs.
void playScript(sim::Console& console, const ButtonScript& script);

// The module of a run in the console: the module compiled into this program, or the module
// file on the emulated CPU, whose GuestModule `guest` is then.
struct LoadedModule {
    bool loaded = false;
    const sim::GuestModule* guest = nullptr;
    std::optional<std::string> error;  // why it could not be loaded, naming the file
};
// Loads the module into `console`, put back as a fresh load: the PC build, or `moduleFile`
// (counting its instructions when `profile`).
LoadedModule loadModuleOfRun(sim::Console& console,
                             const std::optional<std::filesystem::path>& moduleFile, bool profile);

// The module's profile table as it stands: the PC build's own, or (given `guest`) the module
// file's on the emulated CPU.
std::vector<Profile> profileTableOf(const sim::GuestModule* guest);

// The stick's PSP folder, found without letter case as the console finds it.
std::optional<std::filesystem::path> findPspFolder(const std::filesystem::path& stickRoot);

// The folders under PSP/ of the stick at `stickRoot`, listed in `order`.
std::vector<std::string> foldersUnder(const std::filesystem::path& stickRoot,
                                      sim::MemoryStick::ListingOrder order);

}  // namespace quern
