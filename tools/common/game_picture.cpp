/*
 * Paints the default game background and loads a person's picture in its place. paintLandscape
 * samples landscapeAt at each pixel's centre in a fixed 480 x 272 layout, so any size gives the
 * same scene. landscapeAt starts from the sky colour and paints each later layer over the earlier:
 * star, sun and glow, both ranges, lake, shore ground, pines, and last the hearts.
 */
#include "common/game_picture.h"

#include <algorithm>
#include <cmath>

#include "common/paint.h"

namespace quern {

namespace {

constexpr Rgb SKY_TOP{34, 40, 92};
constexpr Rgb SKY_MIDDLE{150, 92, 140};
constexpr Rgb SKY_HORIZON{252, 186, 132};
constexpr Rgb SUN{255, 240, 190};
constexpr Rgb FAR_RANGE{118, 92, 146};
constexpr Rgb NEAR_RANGE{66, 70, 118};
constexpr Rgb GROUND_TOP{40, 72, 62};
constexpr Rgb GROUND_BOTTOM{18, 34, 34};
constexpr Rgb PINE{16, 34, 32};
constexpr Rgb HEART{232, 62, 82};
constexpr Rgb HEART_EDGE{90, 16, 36};

// Everything below is laid out for 480 x 272 and scaled to the size asked for.
constexpr double BASE_WIDTH = 480;
constexpr double BASE_HEIGHT = 272;
constexpr double HORIZON = 150;
constexpr double LAKE_TOP = 176;
constexpr double SUN_X = 132;
constexpr double SUN_Y = 124;
constexpr double SUN_RADIUS = 20;

// Each gives the y of a skyline or shore at x as a sum of sines; since y grows downward, a point
// lies in the range or ground when its y is at least that value. The far ridge spans 84 to 140,
// the near 133 to 167, the shore 197 to 211.
double farRidge(double x) {
    return 112 + 16 * std::sin(x * 0.019 + 0.6) + 9 * std::sin(x * 0.057 + 2.1) +
           3 * std::sin(x * 0.17);
}
double nearRidge(double x) {
    return 150 + 12 * std::sin(x * 0.013 + 2.4) + 5 * std::sin(x * 0.047 + 0.3);
}
double shore(double x) {
    return 204 + 5 * std::sin(x * 0.021 + 1.0) + 2 * std::sin(x * 0.09);
}

Rgb sky(double y) {
    // The sky fades top to middle over the first 90 rows, then middle to horizon down to row 180,
    // 30 rows below the horizon.
    return y < 90 ? mix(SKY_TOP, SKY_MIDDLE, y / 90)
                  : mix(SKY_MIDDLE, SKY_HORIZON, (y - 90) / (HORIZON + 30 - 90));
}

// A few stars high in the sky, always in the same places.
bool star(int x, int y) {
    if (y > 70) {
        return false;
    }
    const uint32_t hash =
        static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    return hash % 997 == 0;
}

// A pine of `height` whose trunk foot is at (foot, base): three stacked triangles.
bool inPine(double x, double y, double foot, double base, double height) {
    if (y > base || y < base - height) {
        return false;
    }
    // The trunk, 2.4 units wide, fills the lowest quarter of the height.
    if (std::abs(x - foot) <= 1.2 && y > base - height * 0.25) {
        return true;
    }
    for (int tier = 0; tier < 3; ++tier) {
        // Each tier is 0.42 of the height tall and starts 0.22 below the one before, so tiers
        // overlap; its half width grows from 0 to 0.20, 0.25 or 0.30 of the height. At height 40
        // the lowest tier is 24 wide at its foot.
        const double top = base - height + tier * height * 0.22;
        const double bottom = top + height * 0.42;
        if (y >= top && y <= bottom) {
            const double halfWidth = (y - top) / (bottom - top) * height * (0.20 + tier * 0.05);
            if (std::abs(x - foot) <= halfWidth) {
                return true;
            }
        }
    }
    return false;
}

// The heart curve (x^2 + y^2 - 1)^3 - x^2 y^3 <= 0, centred at (cx, cy), about 2 * size wide.
double heartValue(double x, double y, double cx, double cy, double size) {
    const double u = (x - cx) / size;
    // v is negated because image rows count downward, which keeps the heart upright.
    const double v = -(y - cy) / size;
    const double a = u * u + v * v - 1;
    return a * a * a - u * u * v * v * v;
}

Rgb landscapeAt(double x, double y) {
    Rgb color = sky(y);
    if (star(static_cast<int>(x), static_cast<int>(y))) {
        color = mix(color, Rgb{255, 255, 240}, 0.8);
    }
    const double sunDistance = std::hypot(x - SUN_X, y - SUN_Y);
    if (sunDistance <= SUN_RADIUS) {
        color = SUN;
    } else {
        // Outside the disc the glow is 0.45 at the edge and falls off exponentially: 26 units out
        // it is about 0.17.
        color = mix(color, SUN, 0.45 * std::exp(-(sunDistance - SUN_RADIUS) / 26));
    }
    if (y >= farRidge(x)) {
        color = mix(FAR_RANGE, SKY_HORIZON, 0.35 - (y - farRidge(x)) / 200);
    }
    if (y >= nearRidge(x)) {
        color = mix(NEAR_RANGE, FAR_RANGE, 0.25 - (y - nearRidge(x)) / 120);
    }
    if (y >= LAKE_TOP) {
        // The lake mirrors the sky above the horizon, darkened and broken by ripples.
        const double mirrored = std::max(0.0, 2 * LAKE_TOP - y - 40);
        Rgb water = mix(sky(mirrored), NEAR_RANGE, 0.45);
        // The sun's path spans 18 units either side of the sun's x at the lake's top and narrows
        // by 0.2 per row.
        const double sunPath = std::abs(x - SUN_X) < 18 - (y - LAKE_TOP) * 0.2 ? 0.35 : 0.0;
        const bool ripple = static_cast<int>(y) % 4 == 0 && std::sin(x * 0.35 + y * 1.7) > 0.6;
        water = mix(water, SUN, sunPath * (ripple ? 1.0 : 0.5));
        color = ripple ? mix(water, Rgb{255, 255, 255}, 0.18) : water;
    }
    const double shoreLine = shore(x);
    if (y >= shoreLine) {
        color = mix(GROUND_TOP, GROUND_BOTTOM, (y - shoreLine) / (BASE_HEIGHT - shoreLine));
    }
    static constexpr double PINES[][2] = {{26, 46},  {44, 34},  {62, 52}, {218, 30},
                                          {236, 42}, {300, 26}, {330, 38}};
    for (const auto& pine : PINES) {
        // Each pine's foot is 6 units below the shore at its x, so it stands in the ground.
        if (inPine(x, y, pine[0], shore(pine[0]) + 6, pine[1])) {
            color = PINE;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const double value = heartValue(x, y, 18 + 20 * i, 16, 7.5);
        if (value <= 0) {
            color = value > -0.06 ? HEART_EDGE : HEART;
        }
    }
    return color;
}

}  // namespace

Image paintLandscape(int width, int height) {
    Image image(width, height);
    // Each pixel samples the layout at its centre: at width 960, x = 3 samples 1.75.
    const double scaleX = BASE_WIDTH / width;
    const double scaleY = BASE_HEIGHT / height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at(x, y) = pack(landscapeAt((x + 0.5) * scaleX, (y + 0.5) * scaleY));
        }
    }
    return image;
}

Image gamePicture(const std::optional<std::filesystem::path>& background) {
    if (!background) {
        return paintLandscape();
    }
    return scaleToCover(flattenOnto(readImage(*background), rgba(0, 0, 0)), 480, 272);
}

}  // namespace quern
