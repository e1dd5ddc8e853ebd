#include "pictures/picture_slots.h"

Picture pictureSlots[PICTURE_SLOT_COUNT];

void loadPictureSlots(int32_t) {}
