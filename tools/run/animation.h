// A run as one animated picture: animated WebP, lossless, every picture held as long as it was on
// screen. Browsers play it, and libwebp (Debian's libwebp-dev) both writes and reads it back.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "run/frame_timeline.h"

namespace quern {

class AnimationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The frames, each enlarged `scale` times, shown from their time until the next one's, the last
// until `end` (virtual microseconds). Loops forever.
std::vector<uint8_t> encodeAnimation(std::span<const ShownFrame> frames, uint64_t end, int scale);

// An animation read back: each frame's picture and how long it is shown, in milliseconds.
struct DecodedFrame {
    Image picture;
    int durationMs = 0;
};
std::vector<DecodedFrame> decodeAnimation(std::span<const uint8_t> bytes);

}  // namespace quern
