/*
 * Keeps each captured frame that differs from the one before it, with the time it came on screen,
 * and answers which frame was showing at a given time.
 */
#include "run/frame_timeline.h"

#include <algorithm>

namespace quern {

void FrameTimeline::operator()(const sim::Frame& frame) {
    if (!frames_.empty() && (frame.sameAsBefore || frames_.back().picture.pixels == frame.pixels)) {
        return;
    }
    ShownFrame shown{frame.time, Image(sim::Frame::WIDTH, sim::Frame::HEIGHT)};
    shown.picture.pixels = frame.pixels;
    frames_.push_back(std::move(shown));
}

const ShownFrame* FrameTimeline::at(uint64_t time) const {
    if (frames_.empty()) {
        return nullptr;
    }
    // Frames shown at 100 and 200: a time of 150 finds 200 and returns the frame at 100; a time of
    // 50 finds the first and returns it.
    const auto later =
        std::upper_bound(frames_.begin(), frames_.end(), time,
                         [](uint64_t t, const ShownFrame& frame) { return t < frame.shown; });
    return later == frames_.begin() ? &frames_.front() : &*(later - 1);
}

}  // namespace quern
