#include "display/pixel_format.h"

#include "pictures/picture_slots.h"

namespace {

// The nearest value of a narrower channel to an 8-bit one, (value * top + 127) / 255 for a
// channel whose largest value is `top`, as one multiply, add and shift: the console's CPU takes
// dozens of cycles to divide, and this runs for every pixel of a picture. The constants were
// searched for; the check below proves them for every 8-bit value.
struct Narrowing {
    uint32_t multiplier;
    uint32_t addend;
    uint32_t shift;
};

constexpr Narrowing NARROW_TO_4_BITS = {15, 135, 8};
constexpr Narrowing NARROW_TO_5_BITS = {249, 1014, 11};
constexpr Narrowing NARROW_TO_6_BITS = {253, 505, 10};

constexpr __attribute__((always_inline)) uint32_t narrowChannel(uint32_t value,
                                                                const Narrowing& narrowing) {
    return (value * narrowing.multiplier + narrowing.addend) >> narrowing.shift;
}

constexpr bool roundsToNearest(const Narrowing& narrowing, uint32_t top) {
    for (uint32_t value = 0; value < 256; ++value) {
        if (narrowChannel(value, narrowing) != (value * top + 127) / 255) {
            return false;
        }
    }
    return true;
}

static_assert(roundsToNearest(NARROW_TO_4_BITS, 15));
static_assert(roundsToNearest(NARROW_TO_5_BITS, 31));
static_assert(roundsToNearest(NARROW_TO_6_BITS, 63));

// Each slot converted to the 16-bit format it was last drawn in, and the load it came from.
struct ShownSlot {
    uint8_t converted;  // 0 until the first conversion, so that the table starts all zero
    uint8_t pixelFormat;
    uint32_t load;
    alignas(4) uint16_t pixels[PICTURE_SIZE * PICTURE_SIZE];  // copied a word at a time
};

ShownSlot shownSlots[PICTURE_SLOT_COUNT];

}  // namespace

void forgetShownSlots() {
    for (ShownSlot& shown : shownSlots) {
        shown.converted = 0;
    }
}

namespace {

// How a 16-bit format packs the three channels: their widths, from red up, how each is
// narrowed, and the bits set on top for an opaque alpha.
struct Packing {
    uint8_t redBits;
    uint8_t greenBits;
    Narrowing redBlue;
    Narrowing green;
    uint16_t opaque;
};

constexpr Packing PACKINGS[] = {
    {5, 6, NARROW_TO_5_BITS, NARROW_TO_6_BITS, 0},           // 5650
    {5, 5, NARROW_TO_5_BITS, NARROW_TO_5_BITS, 1u << 15},    // 5551
    {4, 4, NARROW_TO_4_BITS, NARROW_TO_4_BITS, 0xFu << 12},  // 4444
};

inline __attribute__((always_inline)) uint16_t narrowColor(Color32 color, const Packing& packing) {
    const uint32_t red = narrowChannel(color & 0xFF, packing.redBlue);
    const uint32_t green = narrowChannel(color >> 8 & 0xFF, packing.green);
    const uint32_t blue = narrowChannel(color >> 16 & 0xFF, packing.redBlue);
    return static_cast<uint16_t>(red | green << packing.redBits |
                                 blue << (packing.redBits + packing.greenBits) | packing.opaque);
}

// The loop once for each format, so that the channels' widths are constants inside it: a third
// fewer instructions a pixel than reading them from the table.
template <int FORMAT>
void narrowRow(const Color32* from, uint16_t* to, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        to[i] = narrowColor(from[i], PACKINGS[FORMAT]);
    }
}

}  // namespace

uint32_t shownColor(Color32 color, int pixelFormat) {
    if (pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
        return color;
    }
    return narrowColor(color, PACKINGS[pixelFormat]);
}

void convertPictureRow(const Color32* from, uint16_t* to, int32_t count, int pixelFormat) {
    switch (pixelFormat) {
        case DISPLAY_PIXEL_FORMAT_5650:
            narrowRow<DISPLAY_PIXEL_FORMAT_5650>(from, to, count);
            break;
        case DISPLAY_PIXEL_FORMAT_5551:
            narrowRow<DISPLAY_PIXEL_FORMAT_5551>(from, to, count);
            break;
        default:
            narrowRow<DISPLAY_PIXEL_FORMAT_4444>(from, to, count);
            break;
    }
}

const uint16_t* shownSlotPixels(const Picture* picture, int pixelFormat) {
    // Compared with each slot rather than divided by a slot's size: no division on the console.
    int slot = 0;
    while (slot < PICTURE_SLOT_COUNT && picture != &pictureSlots[slot]) {
        ++slot;
    }
    if (slot == PICTURE_SLOT_COUNT) {
        return nullptr;
    }
    ShownSlot& shown = shownSlots[slot];
    if (!shown.converted || shown.pixelFormat != pixelFormat ||
        shown.load != pictureSlotLoads[slot]) {
        convertPictureRow(picture->pixels, shown.pixels, PICTURE_SIZE * PICTURE_SIZE, pixelFormat);
        shown.converted = 1;
        shown.pixelFormat = static_cast<uint8_t>(pixelFormat);
        shown.load = pictureSlotLoads[slot];
    }
    return shown.pixels;
}
