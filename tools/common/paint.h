// Colour arithmetic for the pictures the program paints itself: the game's landscape and the
// demo profiles' pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/image_io.h"

namespace quern {

// A colour with channels from 0 to 255, kept as reals while blending.
struct Rgb {
    double r, g, b;
};

// From `a` at t = 0 to `b` at t = 1; t is clamped.
inline Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Opaque 0xAABBGGRR, each channel rounded and clamped.
inline uint32_t pack(Rgb c) {
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    return rgba(channel(c.r), channel(c.g), channel(c.b));
}

}  // namespace quern
