// The files a run writes by the one rule of output files (never replaced without --force, never
// through a link, never left half-written): the frames folder made ready for the frame recorder,
// the call trace, the animation and the contact sheet; and what was written, for the report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/frame_recorder.h"
#include "run/frame_timeline.h"
#include "run/run_analysis.h"
#include "run/run_engine.h"
#include "run/run_options.h"

namespace quern {

// A picture a run wrote: where, of how many frames, how many bytes.
struct WrittenPicture {
    std::filesystem::path file;
    size_t frames = 0;
    size_t bytes = 0;
};

// What a run wrote, for the report.
struct RunFiles {
    std::optional<WrittenPicture> animation;
    std::optional<WrittenPicture> contactSheet;
    std::vector<std::string> pictureErrors;
    const FrameRecorder* frames = nullptr;
    size_t framesRemoved = 0;
    std::optional<std::filesystem::path> trace;
    std::optional<std::string> traceError;
};

// Makes the frames folder; frames of an earlier run there (allowed only with --force, checked
// before) are removed so the folder shows this run alone. Returns how many were removed. Throws
// a Refusal when the folder cannot be made.
size_t prepareFramesFolder(const std::filesystem::path& folder);

// The call trace, written whole by the one rule of output files once the run has ended.
void writeTrace(const RunOptions& options, const std::string& bytes, RunFiles& files);

// The animation and the contact sheet, by the one rule of output files.
void writePictures(const RunOptions& options, const RunOutcome& outcome,
                   const RunAnalysis& analysis, const FrameTimeline& timeline, RunFiles& files);

}  // namespace quern
