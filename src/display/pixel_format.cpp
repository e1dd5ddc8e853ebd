#include "display/pixel_format.h"

#include "pictures/picture_slots.h"

namespace {

// The nearest value of a channel of `bits` bits to an 8-bit one.
__attribute__((noinline)) uint32_t narrowChannel(uint32_t value, uint32_t bits) {
    const uint32_t top = (1u << bits) - 1;
    return (value * top + 127) / 255;
}

// Each slot converted to the 16-bit format it was last drawn in, and the load it came from.
struct ShownSlot {
    uint8_t converted;  // 0 until the first conversion, so that the table starts all zero
    uint8_t pixelFormat;
    uint32_t load;
    uint16_t pixels[PICTURE_SIZE * PICTURE_SIZE];
};

ShownSlot shownSlots[PICTURE_SLOT_COUNT];

}  // namespace

void forgetShownSlots() {
    for (ShownSlot& shown : shownSlots) {
        shown.converted = 0;
    }
}

namespace {

// How a 16-bit format packs the three channels: their widths, from red up, and the bits set on
// top for an opaque alpha.
struct Packing {
    uint8_t redBits;
    uint8_t greenBits;
    uint8_t blueBits;
    uint16_t opaque;
};

constexpr Packing PACKINGS[] = {
    {5, 6, 5, 0},           // 5650
    {5, 5, 5, 1u << 15},    // 5551
    {4, 4, 4, 0xFu << 12},  // 4444
};

}  // namespace

uint32_t shownColor(Color32 color, int pixelFormat) {
    if (pixelFormat == DISPLAY_PIXEL_FORMAT_8888) {
        return color;
    }
    const Packing& packing = PACKINGS[pixelFormat];
    const uint32_t red = narrowChannel(color & 0xFF, packing.redBits);
    const uint32_t green = narrowChannel(color >> 8 & 0xFF, packing.greenBits);
    const uint32_t blue = narrowChannel(color >> 16 & 0xFF, packing.blueBits);
    return red | green << packing.redBits | blue << (packing.redBits + packing.greenBits) |
           packing.opaque;
}

void convertPictureRow(const Color32* from, uint16_t* to, int32_t count, int pixelFormat) {
    for (int32_t i = 0; i < count; ++i) {
        to[i] = static_cast<uint16_t>(shownColor(from[i], pixelFormat));
    }
}

const uint16_t* shownSlotPixels(const Picture* picture, int pixelFormat) {
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(picture) - reinterpret_cast<uintptr_t>(pictureSlots);
    const uintptr_t slot = offset / sizeof(Picture);
    if (offset % sizeof(Picture) != 0 || slot >= PICTURE_SLOT_COUNT) {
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
