// The console's clock in virtual microseconds. Sleeps and vertical-blank waits move it forward;
// file operations may cost time too, to model a slow Memory Stick.
#pragma once

#include <cstdint>

namespace sim {

class Clock {
  public:
    uint64_t now() const { return now_; }
    // Moves the clock forward to `time`; it never goes back.
    void advanceTo(uint64_t time) {
        if (time > now_) {
            now_ = time;
        }
    }
    void advanceBy(uint64_t microseconds) { now_ += microseconds; }

    // The 32-bit reading that sceKernelLibcClock gives; it wraps like the real one.
    uint32_t reading() const { return static_cast<uint32_t>(now_ + readingOffset_); }
    // Shifts the 32-bit reading, for instance to just before its wrap.
    void setReadingOffset(uint64_t offset) { readingOffset_ = offset; }
    uint64_t readingOffset() const { return readingOffset_; }

    uint64_t fileOperationCost() const { return fileOperationCost_; }
    void setFileOperationCost(uint64_t microseconds) { fileOperationCost_ = microseconds; }

  private:
    uint64_t now_ = 0;
    uint64_t readingOffset_ = 0;
    uint64_t fileOperationCost_ = 0;
};

}  // namespace sim
