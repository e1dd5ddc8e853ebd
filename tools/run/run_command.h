// `quern run`: the unchanged module on the simulated console over a Memory Stick folder, driven
// by a button script, with a report of what it did and, if asked, its frames and call trace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quern {

// The options as a person gives them; runCommand checks them all before anything runs.
struct RunOptions {
    std::optional<std::filesystem::path> stick;       // none: the built-in demo stick
    std::optional<std::filesystem::path> script;      // none: the demo script
    std::optional<std::string> duration;              // "30", "30s", "1500ms"
    std::optional<std::filesystem::path> frames;      // folder for the frame pictures
    bool allFrames = false;                           // every frame rather than the changed ones
    std::vector<std::string> framesAt;                // the frames shown at these times
    std::optional<std::filesystem::path> trace;       // JSON lines of every system call
    std::optional<std::filesystem::path> background;  // the game's picture
    bool keepDemoStick = false;                       // leave the demo stick in the temp folder
    std::optional<std::filesystem::path> module;      // the module file; none: the PC build
    bool profile = false;  // the module file's cost per frame, per function, its stack
    std::optional<std::filesystem::path> animation;     // the run as an animated WebP
    std::optional<std::filesystem::path> contactSheet;  // the frames that matter, as one PNG
    int scale = 1;              // frames, animation and contact sheet enlarged this many times
    bool json = false;          // a summary as JSON instead of the report
    bool force = false;         // replace output files: earlier frames, the trace
    bool showProgress = false;  // progress on the error stream (it is a terminal)
    std::optional<std::string> pixelFormat;  // the framebuffer's: 8888 (default), 5650, 5551, 4444
    std::optional<int> bufferWidth;          // its row width in pixels: 512 by default
};

// Runs the command; what it did goes to `out`, faults and progress to `err`. Returns the exit
// status: 0; 1 when an option, the stick, the script or a file is unusable (nothing has run or
// been written then) or when writing a frame or the trace failed; 130 when an interrupt
// (Ctrl-C) or a request to terminate ended the run early: the demo stick is removed and every
// file written is whole.
int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err);

// Words of the report: "2 frames drawn", "1 frame drawn"; "0.29 s of real time (91x real
// time)", with the ratio to two significant digits at least, so that a run slower than real time
// does not read as 0x.
std::string framesDrawn(uint64_t frames);
std::string realTimeText(uint64_t virtualMicroseconds, double realSeconds);

}  // namespace quern
