#include "run/run_outputs.h"

#include <sstream>

#include "common/image_io.h"
#include "common/output_file.h"
#include "run/animation.h"
#include "run/contact_sheet.h"
#include "run/run_timeline.h"

namespace fs = std::filesystem;

namespace quern {

// Makes the frames folder; frames of an earlier run there (allowed only with --force, checked
// before) are removed so the folder shows this run alone. Returns how many were removed.
size_t prepareFramesFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) {
        throw Refusal{"--frames " + folder.string() + ": cannot make this folder (" +
                      error.message() + ")"};
    }
    size_t removed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && isFrameFileName(entry.path().filename().string())) {
            removed += fs::remove(entry.path(), error) ? 1 : 0;
        }
    }
    return removed;
}

// The call trace, written whole by the one rule of output files once the run has ended.
void writeTrace(const RunOptions& options, const std::string& bytes, RunFiles& files) {
    files.trace = options.trace;
    try {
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
                   const RunAnalysis& analysis, const FrameTimeline& timeline, RunFiles& files) {
    std::ostringstream unused;
    if (options.animation) {
        try {
            const std::vector<uint8_t> bytes =
                encodeAnimation(timeline.frames(), outcome.virtualTime, options.scale);
            writeOutput(*options.animation, bytes, options.force, unused);
            files.animation = {*options.animation, timeline.frames().size(), bytes.size()};
        } catch (const std::exception& failure) {
            files.pictureErrors.push_back("writing the animation failed: " +
                                          std::string(failure.what()));
        }
    }
    if (options.contactSheet) {
        try {
            const std::vector<SheetCell> cells = sheetCells(analysis, outcome, timeline);
            const Image sheet = contactSheet(cells, options.scale);
            writeOutput(*options.contactSheet, encodePng(sheet.pixels, sheet.width, sheet.height),
                        options.force, unused);
            files.contactSheet = {*options.contactSheet, cells.size(), 0};
        } catch (const std::exception& failure) {
            files.pictureErrors.push_back("writing the contact sheet failed: " +
                                          std::string(failure.what()));
        }
    }
}

}  // namespace quern
