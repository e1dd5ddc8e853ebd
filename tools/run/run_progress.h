// What is shown while a run goes on: how far it has come, on the error stream of a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>

namespace quern {

class FrameRecorder;

// "quern run: 12.5s of 26s of virtual time, 13 frames written", rewritten in place at most a few
// times a second, and wiped at the end.
class Progress {
  public:
    // `frames`, when given, is asked how many frames it has written so far.
    Progress(std::ostream& err, uint64_t duration, const FrameRecorder* frames);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The run has reached virtual time `now`.
    void operator()(uint64_t now);

  private:
    std::ostream& err_;
    uint64_t duration_;
    const FrameRecorder* frames_;
    std::chrono::steady_clock::time_point last_{};
    size_t width_ = 0;
    bool shown_ = false;
};

}  // namespace quern
