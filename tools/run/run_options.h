// What was asked of `quern run`: the options as a person gives them, and the same checked, all
// of them, into one record before anything runs or is made on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_io.h"
#include "display.h"
#include "run/button_script.h"
#include "run/frame_recorder.h"
#include "run/run_engine.h"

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
    bool canAsk = false;        // the standard input is a terminal: a person can answer
    std::optional<std::string> pixelFormat;  // the framebuffer's: 8888 (default), 5650, 5551, 4444
    std::optional<int> bufferWidth;          // its row width in pixels: 512 by default
    // For tests: told of every rename the module made on the stick, once quern has taken it in.
    std::function<void(std::string_view, std::string_view, int)> afterRename;
};

// A fault found while checking the options: the message names the file or option.
struct Refusal {
    std::string message;
};

// The options checked, with what they come to: the script read, the run's length, the game's
// picture, the frames to write and the framebuffer.
struct CheckedRun {
    int pixelFormat = sim::Display::PIXEL_FORMAT_8888;
    int bufferWidth = sim::Display::STRIDE;
    std::optional<std::filesystem::path> stickRoot;  // none: the demo
    ButtonScript script;
    std::string scriptName;
    uint64_t duration = DEFAULT_RUN_US;
    Image gamePicture;
    std::string gamePictureName;
    FrameSelection frameSelection = FrameSelection::Changed;
    std::vector<uint64_t> frameTimes;
};

// Every option checked, the first unusable one refused (a Refusal is thrown), before anything is
// made on disk.
CheckedRun checkOptions(const RunOptions& options);

}  // namespace quern
