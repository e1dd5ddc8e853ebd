// Writes the frames the simulated display shows as PNG pictures: the ones that differ from the
// frame before, every one, or the ones shown at chosen times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "display.h"

namespace quern {

enum class FrameSelection {
    Changed,  // the first frame, then each frame that differs from the one before
    All,      // every frame, one per vertical blank
    AtTimes,  // the frame on screen at each chosen time
};

// "frame-000012.016s.png": the frame's virtual time to the millisecond. Frames come 16.7 ms
// apart, so the name is unique, and its fixed width makes names sort in time order.
std::string frameFileName(uint64_t time);

class FrameRecorder {
  public:
    // `times` (virtual microseconds) only for AtTimes.
    FrameRecorder(std::filesystem::path folder, FrameSelection selection,
                  std::vector<uint64_t> times = {});

    // The display's frame sink: called with every captured frame, in time order.
    void operator()(const sim::Frame& frame);
    // The run is over at `endTime`: the chosen times not yet passed get the last frame.
    void finish(uint64_t endTime);

    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::filesystem::path>& written() const { return written_; }
    // Every pixel written `scale` times across and down (1 by default).
    void setScale(int scale) { scale_ = scale; }

    // The first failure to write a frame; after it no more frames are written.
    const std::optional<std::string>& error() const { return error_; }

  private:
    void write(const sim::Frame& frame);

    std::filesystem::path folder_;
    FrameSelection selection_;
    int scale_ = 1;
    std::vector<uint64_t> times_;  // sorted, not yet served
    size_t nextTime_ = 0;
    std::optional<sim::Frame>
        previous_;  // Changed: the last frame written; AtTimes: the last frame seen
    std::optional<uint64_t> lastWrittenTime_;
    std::vector<std::filesystem::path> written_;
    std::optional<std::string> error_;
};

}  // namespace quern
