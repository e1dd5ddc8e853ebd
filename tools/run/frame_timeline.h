// The frames of a run as a person saw them: each picture that differs from the one before, with
// the time it came on screen, kept in memory for the animation and the contact sheet.
#pragma once

#include <cstdint>
#include <vector>

#include "common/image_io.h"
#include "display.h"

namespace quern {

struct ShownFrame {
    uint64_t shown = 0;  // virtual microseconds: the vertical blank that first showed it
    Image picture;       // 480 x 272
};

class FrameTimeline {
  public:
    // The display's frame sink: every captured frame, in time order.
    void operator()(const sim::Frame& frame);

    const std::vector<ShownFrame>& frames() const { return frames_; }
    // The frame on screen at `time`: the last shown at or before it (the first for a time
    // before it). None before any frame.
    const ShownFrame* at(uint64_t time) const;

  private:
    std::vector<ShownFrame> frames_;
};

}  // namespace quern
