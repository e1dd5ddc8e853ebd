/*
 * Checks every option of `quern run` before anything runs and gathers them into a CheckedRun: the
 * stick, the script and run length, the background, which frames go where, the trace, module and
 * picture files, and the framebuffer. Each problem is thrown as a Refusal naming the option, so
 * checkOptions stops at the first one. Nothing is made or written: folders and files are only
 * checked to be makeable or writable. The script is read before the frames are chosen, because
 * --frames-at times are checked against the run's duration.
 */
#include "run/run_options.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <unistd.h>

#include "common/command_errors.h"
#include "common/game_picture.h"
#include "common/output_file.h"
#include "guest_module.h"
#include "platform/screen.h"
#include "run/demo_stick.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

// Returns the time in the unit of run.duration, microseconds; text parseSeconds cannot read is
// refused with examples of what it takes.
uint64_t parseOptionTime(std::string_view option, std::string_view text) {
    const auto time = parseSeconds(text);
    if (!time) {
        throw Refusal{std::string(option) + ": expected a time such as 30, 12.5s or 800ms, got \"" +
                      std::string(text) + "\""};
    }
    return *time;
}

void checkStick(const fs::path& stick) {
    std::error_code error;
    // The checks go from coarse to fine: exists, is a folder, can be read, then holds a PSP folder
    // found as the console finds it.
    if (!fs::exists(stick, error)) {
        throw Refusal{"--stick " + stick.string() + ": no such folder"};
    }
    if (!fs::is_directory(stick, error)) {
        throw Refusal{"--stick " + stick.string() + ": not a folder"};
    }
    // Opening an iterator is only a probe for reading; its entries are not used.
    fs::directory_iterator probe(stick, error);
    if (error) {
        throw Refusal{"--stick " + stick.string() + ": cannot be read (" + error.message() + ")"};
    }
    if (!findPspFolder(stick)) {
        throw Refusal{
            "--stick " + stick.string() +
            ": has no PSP folder; give the Memory Stick's top folder, the one that holds PSP/"};
    }
}

Image loadGamePicture(const std::optional<fs::path>& background) {
    try {
        return gamePicture(background);
    } catch (const ImageError& failure) {
        throw Refusal{"--background " + std::string(failure.what())};
    }
}

// Whether `folder` is, or can be made as, a folder to write into: it or its nearest existing
// ancestor must be a writable folder. Nothing is made here.
void checkFolderCanBeMade(std::string_view option, const fs::path& folder) {
    std::error_code error;
    fs::path existing = fs::absolute(folder, error);
    // Walks up to the nearest existing path or the root: for /home/u/out/frames with only /home/u
    // existing, /home/u must be a writable folder.
    while (!fs::exists(existing, error) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const std::string refused =
        std::string(option) + " " + folder.string() + ": cannot make this folder";
    if (!fs::is_directory(existing, error)) {
        throw Refusal{refused + " (" + existing.string() + " is a file)"};
    }
    if (::access(existing.c_str(), W_OK) != 0) {
        throw Refusal{refused + " (" + existing.string() + " is not writable)"};
    }
}

void checkFileCanBeWritten(std::string_view option, const fs::path& file) {
    std::error_code error;
    // A folder given where a file is wanted is refused; an existing file must be writable, and the
    // file's folder must be makeable.
    if (fs::is_directory(file, error)) {
        throw Refusal{std::string(option) + " " + file.string() +
                      ": is a folder; give a file name"};
    }
    if (fs::exists(file, error) && ::access(file.c_str(), W_OK) != 0) {
        throw Refusal{std::string(option) + " " + file.string() + ": is not writable"};
    }
    const fs::path parent = fs::absolute(file, error).parent_path();
    checkFolderCanBeMade(option, parent);
}

// The module file is read whole before anything runs, so that a file the console could not
// load is refused with its problem; what it imports is bound when it is loaded.
void checkModuleFile(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        throw Refusal{"--module " + file.string() +
                      (fs::exists(file, error) ? ": not a file" : ": no such file")};
    }
    try {
        // The file is read at GUEST_MODULE_BASE and the result dropped; only whether it throws
        // matters here.
        sim::readModuleFile(file, sim::GUEST_MODULE_BASE);
    } catch (const sim::ModuleFileError& refused) {
        throw Refusal{"--module " + file.string() + ": not a module file the console can load, " +
                      refused.what()};
    }
}

// How many frame pictures of an earlier run the folder holds.
size_t earlierFrames(const fs::path& folder) {
    size_t count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        // Each regular file with a frame file name adds 1; a folder that is missing or cannot be
        // read counts 0, since the iterator then starts at its end.
        count += entry.is_regular_file(error) && isFrameFileName(entry.path().filename().string());
    }
    return count;
}

// The names the display's pixel formats go by, the channels' widths from red up.
int parsePixelFormat(const std::string& name) {
    constexpr std::pair<const char*, int> FORMATS[] = {
        {"8888", sim::Display::PIXEL_FORMAT_8888},
        {"5650", sim::Display::PIXEL_FORMAT_5650},
        {"5551", sim::Display::PIXEL_FORMAT_5551},
        {"4444", sim::Display::PIXEL_FORMAT_4444},
    };
    for (const auto& [known, format] : FORMATS) {
        if (name == known) {
            return format;
        }
    }
    throw Refusal{"--pixel-format: \"" + name +
                  "\" is not one the display shows; give 8888, 5650, "
                  "5551 or 4444"};
}

// The button script and how long the run lasts: --duration, else the script's "end" line, else
// a while past its last line.
void readScript(const RunOptions& options, CheckedRun& run) {
    if (options.script) {
        try {
            run.script = readButtonScript(*options.script);
        } catch (const ScriptError& failure) {
            throw Refusal{failure.what()};
        }
        run.scriptName = options.script->string();
    } else {
        run.script = parseButtonScript(DEMO_SCRIPT, "demo script");
        run.scriptName = "the built-in demo script";
    }
    if (options.duration) {
        run.duration = parseOptionTime("--duration", *options.duration);
        if (run.duration == 0) {
            throw Refusal{"--duration: the run must last longer than 0s"};
        }
    } else if (run.script.end) {
        // An "end" line at 0 still gives a run of 1 µs, as a run must last longer than 0.
        run.duration = std::max<uint64_t>(*run.script.end, 1);
    } else {
        // A last line at 28 s gives max(30 s, 33 s) = 33 s; one at 10 s gives the default 30 s.
        run.duration = std::max(DEFAULT_RUN_US, run.script.lastTime() + RUN_PAST_LAST_LINE_US);
    }
}

// Which frames are written, and whether the frames folder may take them.
void chooseFrames(const RunOptions& options, CheckedRun& run) {
    if (options.allFrames) {
        run.frameSelection = FrameSelection::All;
    } else if (!options.framesAt.empty()) {
        // --all-frames wins when both are given. A time equal to the duration is kept; only later
        // ones are refused.
        run.frameSelection = FrameSelection::AtTimes;
        for (const std::string& text : options.framesAt) {
            const uint64_t time = parseOptionTime("--frames-at", text);
            if (time > run.duration) {
                throw Refusal{"--frames-at: " + formatTime(time) +
                              " is after the end of the run at " + formatTime(run.duration)};
            }
            run.frameTimes.push_back(time);
        }
    }
    // Checked after the times are read, so a bad --frames-at time is reported before the missing
    // --frames.
    if ((options.allFrames || !options.framesAt.empty()) && !options.frames) {
        throw Refusal{std::string(options.allFrames ? "--all-frames" : "--frames-at") +
                      " says which frames to write; --frames DIR says where"};
    }
    if (options.frames) {
        checkFolderCanBeMade("--frames", *options.frames);
        const size_t earlier = earlierFrames(*options.frames);
        // Frame pictures of an earlier run are refused unless --force; other files in the folder
        // are not counted.
        if (earlier > 0 && !options.force) {
            throw Refusal{"--frames " + options.frames->string() + ": holds " +
                          std::to_string(earlier) +
                          " frame pictures of an earlier run; --force replaces them"};
        }
    }
}

void checkTraceFile(const RunOptions& options) {
    if (!options.trace) {
        return;
    }
    // "-" puts the trace on the standard output, which --json also uses.
    if (*options.trace == "-") {
        if (options.json) {
            throw Refusal{
                "--trace - and --json both write to the standard output, for programs to read; "
                "give the trace a file name"};
        }
        return;
    }
    checkFileCanBeWritten("--trace", *options.trace);
    std::error_code error;
    // symlink_status counts a link as existing even when what it points at does not.
    if (fs::exists(fs::symlink_status(*options.trace, error)) && !options.force) {
        throw Refusal{"--trace " + options.trace->string() +
                      ": exists already; --force replaces it"};
    }
}

// The scale and the animation and contact sheet files it applies to.
void checkPictureFiles(const RunOptions& options) {
    if (const auto problem = scaleProblem(options.scale)) {
        throw Refusal{*problem};
    }
    for (const auto& [option, file] : {std::pair{"--animation", options.animation},
                                       std::pair{"--contact-sheet", options.contactSheet}}) {
        // "-" is refused for both picture files, since the standard output carries the report.
        if (file == "-") {
            throw Refusal{std::string(option) +
                          " -: the standard output carries the run's report; give a file name"};
        }
        if (file) {
            try {
                checkOutput(*file, options.force);
            } catch (const std::exception& refused) {
                throw Refusal{std::string(option) + " " + refused.what()};
            }
        }
    }
}

// The framebuffer the display shows: its pixel format and row width.
void chooseFramebuffer(const RunOptions& options, CheckedRun& run) {
    if (options.pixelFormat) {
        run.pixelFormat = parsePixelFormat(*options.pixelFormat);
    }
    if (options.bufferWidth) {
        // Both bounds are allowed: widths from MIN_BUFFER_WIDTH to MAX_BUFFER_WIDTH inclusive.
        if (*options.bufferWidth < MIN_BUFFER_WIDTH || *options.bufferWidth > MAX_BUFFER_WIDTH) {
            throw Refusal{"--buffer-width: " + std::to_string(*options.bufferWidth) +
                          " pixels; the display shows rows from " +
                          std::to_string(MIN_BUFFER_WIDTH) + " to " +
                          std::to_string(MAX_BUFFER_WIDTH) + " pixels wide"};
        }
        run.bufferWidth = *options.bufferWidth;
    }
}

}  // namespace

CheckedRun checkOptions(const RunOptions& options) {
    CheckedRun run;
    if (options.stick) {
        checkStick(*options.stick);
        run.stickRoot = *options.stick;
    }
    readScript(options, run);
    run.gamePicture = loadGamePicture(options.background);
    run.gamePictureName = options.background
                              ? options.background->string() + " (scaled to cover 480 x 272)"
                              : "a dusk landscape painted by the program";
    chooseFrames(options, run);
    checkTraceFile(options);
    if (options.module) {
        checkModuleFile(*options.module);
    }
    checkPictureFiles(options);
    // Checked after the module file, so a bad --module is reported first.
    if (options.profile && !options.module) {
        throw Refusal{
            "--profile measures the module file on the console's CPU: give --module FILE"};
    }
    chooseFramebuffer(options, run);
    return run;
}

}  // namespace quern
