#include "display/pixel_format.h"

#include "pictures/picture_slots.h"

namespace {

// The nearest value of a channel of `bits` bits to an 8-bit one.
inline uint32_t narrowChannel(uint32_t value, uint32_t bits) {
    const uint32_t top = (1u << bits) - 1;
    return (value * top + 127) / 255;
}

// Each slot converted to the 16-bit format it was last drawn in, and the load it came from.
struct ShownSlot {
    uint32_t load;
    int pixelFormat;  // -1: nothing converted yet
    uint16_t pixels[PICTURE_SIZE * PICTURE_SIZE];
};

ShownSlot shownSlots[PICTURE_SLOT_COUNT] = {{0, -1, {}}, {0, -1, {}}, {0, -1, {}}};

}  // namespace

void forgetShownSlots() {
    for (ShownSlot& shown : shownSlots) {
        shown.pixelFormat = -1;
    }
}

uint32_t shownColor(Color32 color, int pixelFormat) {
    const uint32_t red = color & 0xFF;
    const uint32_t green = color >> 8 & 0xFF;
    const uint32_t blue = color >> 16 & 0xFF;
    switch (pixelFormat) {
        case DISPLAY_PIXEL_FORMAT_5650:
            return narrowChannel(red, 5) | narrowChannel(green, 6) << 5 |
                   narrowChannel(blue, 5) << 11;
        case DISPLAY_PIXEL_FORMAT_5551:
            return narrowChannel(red, 5) | narrowChannel(green, 5) << 5 |
                   narrowChannel(blue, 5) << 10 | 1u << 15;
        case DISPLAY_PIXEL_FORMAT_4444:
            return narrowChannel(red, 4) | narrowChannel(green, 4) << 4 |
                   narrowChannel(blue, 4) << 8 | 0xFu << 12;
        default:
            return color;
    }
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
    if (shown.pixelFormat != pixelFormat || shown.load != pictureSlotLoads[slot]) {
        convertPictureRow(picture->pixels, shown.pixels, PICTURE_SIZE * PICTURE_SIZE, pixelFormat);
        shown.pixelFormat = pixelFormat;
        shown.load = pictureSlotLoads[slot];
    }
    return shown.pixels;
}
