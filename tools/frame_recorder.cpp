/*
 * Turns the stream of display frames into PNG files in one folder, and the selection given at
 * construction decides which frames are written. Each captured frame passes through operator(),
 * which writes it at once or, for AtTimes, keeps it until a later frame shows that a chosen time
 * has passed. finish() serves the times still left when the run ends. All writing goes through
 * write(), which writes a frame time only once and stops for good after the first failure.
 */
#include "frame_recorder.h"

#include <algorithm>
#include <cstdio>

#include "image_io.h"

namespace quern {

std::string frameFileName(uint64_t time) {
    char name[48];
    // Splits virtual microseconds into whole seconds and milliseconds, and the leftover
    // microseconds are dropped: 12016500 gives "frame-000012.016s.png".
    std::snprintf(name, sizeof name, "frame-%06llu.%03llus.png",
                  static_cast<unsigned long long>(time / 1'000'000),
                  static_cast<unsigned long long>(time % 1'000'000 / 1000));
    return name;
}

FrameRecorder::FrameRecorder(std::filesystem::path folder, FrameSelection selection,
                             std::vector<uint64_t> times)
    : folder_(std::move(folder)), selection_(selection), times_(std::move(times)) {
    // AtTimes serves times_ strictly in order from nextTime_ on, so the times must be sorted
    // first.
    std::sort(times_.begin(), times_.end());
}

void FrameRecorder::operator()(const sim::Frame& frame) {
    switch (selection_) {
        case FrameSelection::All:
            write(frame);
            break;
        case FrameSelection::Changed:
            if (!previous_ || previous_->pixels != frame.pixels) {
                write(frame);
                previous_ = frame;
            }
            break;
        case FrameSelection::AtTimes:
            // A frame stays on screen until the next one, so a time is served by the last frame
            // captured at or before it; one before the first vertical blank by the first frame.
            while (nextTime_ < times_.size() && times_[nextTime_] < frame.time) {
                write(previous_ ? *previous_ : frame);
                ++nextTime_;
            }
            previous_ = frame;
            break;
    }
}

void FrameRecorder::finish(uint64_t endTime) {
    if (selection_ != FrameSelection::AtTimes || !previous_) {
        return;
    }
    while (nextTime_ < times_.size() && times_[nextTime_] <= endTime) {
        write(*previous_);
        ++nextTime_;
    }
}

void FrameRecorder::write(const sim::Frame& frame) {
    // Several chosen times served by one frame would all name the same file, so the frame is
    // written only once.
    if (error_ || lastWrittenTime_ == frame.time) {
        return;
    }
    const std::filesystem::path path = folder_ / frameFileName(frame.time);
    try {
        if (scale_ == 1) {
            writePng(path, frame.pixels, sim::Frame::WIDTH, sim::Frame::HEIGHT);
        } else {
            Image picture(sim::Frame::WIDTH, sim::Frame::HEIGHT);
            picture.pixels = frame.pixels;
            writePng(path, enlarge(picture, scale_));
        }
    } catch (const ImageError& failure) {
        error_ = failure.what();
        return;
    }
    lastWrittenTime_ = frame.time;
    written_.push_back(path);
}

}  // namespace quern
