// Colours and pictures in the pixel format the display shows. The module keeps every colour and
// picture as Color32; what goes into a 16-bit framebuffer is converted once, a colour when an
// operation starts drawing in a format, a picture slot the first time it is drawn in one.
#pragma once

#include <stdint.h>

#include "module_types.h"
#include "platform/screen.h"

// A colour as the format stores it: the Color32 itself for 8888, else 16 bits. Each 8-bit
// channel becomes the nearest value of the narrower one (round half up: 255 * k / 31 and
// 255 * k / 63 are the points between), alpha is set opaque.
uint32_t shownColor(Color32 color, int pixelFormat);

// One row of `count` pixels of a picture, in a 16-bit format.
void convertPictureRow(const Color32* from, uint16_t* to, int32_t count, int pixelFormat);

// A picture slot's pixels in a 16-bit format, converted when first asked for after the slot was
// loaded (slots change only through loadPictureSlots) or the format changed; null for a picture
// that is not a slot. Word-aligned.
const uint16_t* shownSlotPixels(const Picture* picture, int pixelFormat);
// Drops every conversion, for a module put back as a fresh load.
void forgetShownSlots();
