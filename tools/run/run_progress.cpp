/*
 * Progress is called with the virtual time as the run goes on, and redraws one line on the error
 * stream after a carriage return. After the first showing it redraws at most once per 250 ms of
 * real time, and its destructor blanks the line.
 */
#include "run/run_progress.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "run/button_script.h"
#include "run/frame_recorder.h"

namespace quern {

Progress::Progress(std::ostream& err, uint64_t duration, const FrameRecorder* frames)
    : err_(err), duration_(duration), frames_(frames) {}

Progress::~Progress() {
    if (shown_) {
        // Overwrites with as many spaces as the widest line shown, then returns to the line start
        // for whatever is written next.
        err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
    }
}

void Progress::operator()(uint64_t now) {
    const auto real = std::chrono::steady_clock::now();
    if (shown_ && real - last_ < std::chrono::milliseconds(250)) {
        return;
    }
    last_ = real;
    // Rounded down to a whole 100'000 microseconds, so 12'549'999 is shown as 12'500'000.
    std::string text = "quern run: " + formatTime(now / 100'000 * 100'000) + " of " +
                       formatTime(duration_) + " of virtual time";
    if (frames_) {
        text += ", " + std::to_string(frames_->writtenSoFar()) + " frames written";
    }
    // A shorter line is padded to the widest one so far, so no characters of an earlier line are
    // left behind.
    width_ = std::max(width_, text.size());
    err_ << "\r" << text << std::string(width_ - text.size(), ' ') << std::flush;
    shown_ = true;
}

}  // namespace quern
