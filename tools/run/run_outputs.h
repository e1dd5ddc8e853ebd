// The files a run writes by the one rule of output files (never replaced without --force, never
// through a link, never left half-written): the frames folder made ready for the frame recorder,
// the call trace, the animation and the contact sheet; and what was written, for the report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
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

// Frame pictures beyond this many bytes are not written without a yes: a day of every frame is
// five million files and well over a hundred gigabytes.
constexpr uint64_t LARGE_FRAMES_BYTES = 1'000'000'000;

// What the frame pictures of a run will take, told before it: the frames asked for, each about
// the size of the game's picture as a PNG at the run's scale.
struct FrameVolume {
    uint64_t frames = 0;
    uint64_t bytesEach = 0;
    uint64_t bytes() const { return frames * bytesEach; }
};
// None when no frames are written, or when how many cannot be told before the run (only the
// frames that change are written by default: the script decides how many).
std::optional<FrameVolume> frameVolume(const RunOptions& options, const CheckedRun& run);

// Before frames of more than LARGE_FRAMES_BYTES: the estimate said, and a yes asked for on a
// terminal (`canAsk`), or --force. Throws a Refusal when there is neither.
void confirmFrameVolume(const RunOptions& options, const CheckedRun& run, std::istream& in,
                        std::ostream& err);

// "37 KB", "6.6 GB": a size in bytes as people read it.
std::string sizeInWords(uint64_t bytes);

// Makes the frames folder; frames of an earlier run there (allowed only with --force, checked
// before) are removed so the folder shows this run alone. Returns how many were removed. Throws
// a Refusal when the folder cannot be made.
size_t prepareFramesFolder(const std::filesystem::path& folder);

// The call trace, written whole by the one rule of output files once the run has ended; with
// --trace -, to `standardOutput`.
void writeTrace(const RunOptions& options, const std::string& bytes, RunFiles& files,
                std::ostream& standardOutput);

// The animation and the contact sheet, by the one rule of output files; once `stop` is set (by
// a signal), what is not yet begun is not written.
void writePictures(const RunOptions& options, const RunOutcome& outcome,
                   const RunAnalysis& analysis, const FrameTimeline& timeline, RunFiles& files,
                   const std::atomic<bool>& stop);

}  // namespace quern
