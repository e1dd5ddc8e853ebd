/*
 * Checks before a run whether the frame pictures would grow too large, readies the frames folder,
 * and writes the trace and pictures once the run is over. frameVolume estimates the pictures from
 * the checked options, and confirmFrameVolume turns a large estimate into a question on the
 * terminal or a Refusal. prepareFramesFolder then makes and empties the folder before the frame
 * recorder runs. After the run, writeTrace and writePictures record into the shared RunFiles what
 * they wrote, and turn each failure into a message there rather than letting it escape. The report
 * reads RunFiles later.
 */
#include "run/run_outputs.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>

#include "common/asking.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "run/animation.h"
#include "run/contact_sheet.h"
#include "run/module_file_figures.h"
#include "run/run_timeline.h"

namespace fs = std::filesystem;

namespace quern {

// Goes through the decimal units from largest down and uses the first the size reaches. For
// example, 6'600'000'000 bytes is 6.6 in GB, giving "6.6 GB". Below 10 one decimal is kept and
// from 10 up none, so 37'400 gives "37 KB". Anything under 1000 is told in bytes, as in "999
// bytes".
std::string sizeInWords(uint64_t bytes) {
    constexpr std::pair<uint64_t, const char*> UNITS[] = {
        {1'000'000'000'000, "TB"}, {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "KB"}};
    for (const auto& [unit, name] : UNITS) {
        if (bytes >= unit) {
            const double amount = static_cast<double>(bytes) / static_cast<double>(unit);
            char text[32];
            std::snprintf(text, sizeof text, amount < 10 ? "%.1f %s" : "%.0f %s", amount, name);
            return text;
        }
    }
    return std::to_string(bytes) + " bytes";
}

// With Changed the script decides how many frames there will be, so nothing can be estimated. With
// All the count is one less than sim::Display::vblankAfter gives for the run's length. With
// AtTimes it is one picture per time asked for.
std::optional<FrameVolume> frameVolume(const RunOptions& options, const CheckedRun& run) {
    if (!options.frames || run.frameSelection == FrameSelection::Changed) {
        return std::nullopt;
    }
    FrameVolume volume;
    volume.frames = run.frameSelection == FrameSelection::All
                        ? sim::Display::vblankAfter(run.duration) - 1
                        : run.frameTimes.size();
    // A picture is never larger than its pixels with a few bytes a row: only a run that could
    // come near the limit pays for encoding one.
    const uint64_t mostEach = static_cast<uint64_t>(sim::Frame::WIDTH) * sim::Frame::HEIGHT * 5 *
                              static_cast<uint64_t>(options.scale * options.scale);
    // When even the upper bound keeps the whole run under the limit, that bound serves as the
    // estimate. Then frames times bytesEach is at most LARGE_FRAMES_BYTES, so confirmFrameVolume
    // passes it without asking and without encoding anything.
    if (volume.frames * mostEach <= LARGE_FRAMES_BYTES) {
        volume.bytesEach = mostEach;
        return volume;
    }
    // Otherwise one real picture is encoded at the run's scale: the game's picture, or an all-zero
    // frame of the screen's size when there is none. The size of that encoding stands for every
    // frame.
    const std::vector<uint32_t> picture =
        run.gamePicture.pixels.empty()
            ? std::vector<uint32_t>(sim::Frame::WIDTH * sim::Frame::HEIGHT)
            : run.gamePicture.pixels;
    volume.bytesEach = encodeFramePicture(picture, options.scale).size();
    return volume;
}

void confirmFrameVolume(const RunOptions& options, const CheckedRun& run, std::istream& in,
                        std::ostream& err) {
    const std::optional<FrameVolume> volume = frameVolume(options, run);
    // Nothing is asked with --force, when nothing could be estimated, or when the estimate is
    // within the limit.
    if (options.force || !volume || volume->bytes() <= LARGE_FRAMES_BYTES) {
        return;
    }
    const std::string estimate = "--frames " + options.frames->string() + ": " +
                                 grouped(volume->frames) + " frame pictures of about " +
                                 sizeInWords(volume->bytesEach) + " each, about " +
                                 sizeInWords(volume->bytes()) + " in all";
    // With no terminal to answer on, a large estimate is refused outright, and the message says
    // how to pass it.
    if (!options.canAsk) {
        throw Refusal{estimate + "; --force writes them all the same"};
    }
    if (!askedYes(in, err, "quern run: " + estimate + ". Write them?")) {
        throw Refusal{estimate + "; not written (--force writes them without asking)"};
    }
}

// Makes the frames folder; frames of an earlier run there (allowed only with --force, checked
// before) are removed so the folder shows this run alone. Returns how many were removed.
size_t prepareFramesFolder(const fs::path& folder) {
    // The error_code forms keep failures from throwing. Whether a directory exists afterwards
    // decides, so an existing folder passes, while a plain file of that name is refused with the
    // reason that was kept.
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) {
        throw Refusal{"--frames " + folder.string() + ": cannot make this folder (" +
                      error.message() + ")"};
    }
    size_t removed = 0;
    // Only regular files whose names isFrameFileName accepts are removed; other files and
    // subfolders stay. Errors while listing or removing are swallowed into `error`, and a file
    // that could not be removed is not counted.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && isFrameFileName(entry.path().filename().string())) {
            removed += fs::remove(entry.path(), error) ? 1 : 0;
        }
    }
    return removed;
}

// The call trace, written whole by the one rule of output files once the run has ended.
void writeTrace(const RunOptions& options, const std::string& bytes, RunFiles& files,
                std::ostream& standardOutput) {
    // Set before writing, so the report knows a trace was asked for. Whether it was actually
    // written is told by traceError staying empty.
    files.trace = options.trace;
    // With "-" no file is made, so --force and the output-file rule play no part.
    if (*options.trace == "-") {
        standardOutput << bytes << std::flush;
        return;
    }
    try {
        // A bare file name has an empty parent, and then no folder is made. Any failure here or in
        // the write becomes traceError instead of escaping, so the pictures and the report still
        // follow.
        if (const fs::path folder = options.trace->parent_path(); !folder.empty()) {
            fs::create_directories(folder);
        }
        writeFileSafely(*options.trace,
                        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                        options.force);
    } catch (const std::exception& failure) {
        files.traceError = std::string("writing the trace failed: ") + failure.what();
    }
}

// The animation and the contact sheet, by the one rule of output files.
void writePictures(const RunOptions& options, const RunOutcome& outcome,
                   const RunAnalysis& analysis, const FrameTimeline& timeline, RunFiles& files,
                   const std::atomic<bool>& stop) {
    // writeOutput's own messages go into this stream and are dropped.
    std::ostringstream unused;
    // `stop` is checked only before each picture begins; an encoding already under way runs to its
    // end.
    if (options.animation && !stop) {
        try {
            const std::vector<uint8_t> bytes =
                encodeAnimation(timeline.frames(), outcome.virtualTime, options.scale);
            writeOutput(*options.animation, bytes, options.force, unused);
            // Filled in only after a successful write, so both the report and reportInterrupted
            // read an empty entry as not written.
            files.animation = {*options.animation, timeline.frames().size(), bytes.size()};
        } catch (const std::exception& failure) {
            files.pictureErrors.push_back("writing the animation failed: " +
                                          std::string(failure.what()));
        }
    }
    if (options.contactSheet && !stop) {
        try {
            const std::vector<SheetCell> cells = sheetCells(analysis, outcome, timeline);
            const Image sheet = contactSheet(cells, options.scale);
            writeOutput(*options.contactSheet, encodePng(sheet.pixels, sheet.width, sheet.height),
                        options.force, unused);
            // The contact sheet's size in bytes is left at 0; neither the text report nor the JSON
            // shows it.
            files.contactSheet = {*options.contactSheet, cells.size(), 0};
        } catch (const std::exception& failure) {
            files.pictureErrors.push_back("writing the contact sheet failed: " +
                                          std::string(failure.what()));
        }
    }
}

}  // namespace quern
