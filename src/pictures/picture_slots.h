// The three pictures around the selection: slot 0 the previous profile's, slot 1 the selected
// one's, slot 2 the next one's.
#pragma once

#include <stdint.h>

#include "module_types.h"

constexpr int PICTURE_SLOT_COUNT = 3;

extern Picture pictureSlots[PICTURE_SLOT_COUNT];
// How often each slot has been loaded, so that what is made from a slot's pixels knows when
// to make it again.
extern uint32_t pictureSlotLoads[PICTURE_SLOT_COUNT];

// Fills the slots of the present entries selection - 1 to selection + 1 from their
// profile.bmp, or with a square of their box colour, framed when the profile asks for it.
void loadPictureSlots(int32_t selection);
