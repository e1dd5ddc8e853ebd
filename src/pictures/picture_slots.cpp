#include "pictures/picture_slots.h"

#include <stdio.h>

#include "pictures/bmp_reader.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"

Picture pictureSlots[PICTURE_SLOT_COUNT];
uint32_t pictureSlotLoads[PICTURE_SLOT_COUNT];

namespace {

// The longest folder the table lists (MAX_FOLDER_LENGTH) makes a path well within this.
constexpr int PICTURE_PATH_SIZE = 100;
// One row of 3-byte pixels; PICTURE_SIZE * 3 is a multiple of 4, so rows need no fill bytes.
constexpr int PICTURE_ROW_BYTES = 3 * PICTURE_SIZE;
static_assert(PICTURE_ROW_BYTES % 4 == 0);
static_assert(sizeof ROOT_DIR + MAX_FOLDER_LENGTH + sizeof "/" SETTINGS_DIR "/profile.bmp" <=
              PICTURE_PATH_SIZE);

void fillSlot(Picture* slot, Color32 color) {
    for (Color32& pixel : slot->pixels) {
        pixel = color;
    }
}

// The frame lies on the picture's own outermost pixels; the inner 38 x 38 stay as they are.
void frameSlot(Picture* slot, Color32 color) {
    const int last = PICTURE_SIZE - 1;
    for (int i = 0; i < PICTURE_SIZE; ++i) {
        slot->pixels[i] = color;
        slot->pixels[last * PICTURE_SIZE + i] = color;
        slot->pixels[i * PICTURE_SIZE] = color;
        slot->pixels[i * PICTURE_SIZE + last] = color;
    }
}

void loadSlot(Picture* slot, const Profile& profile) {
    char path[PICTURE_PATH_SIZE];
    snprintf(path, sizeof path, PICTURE_FILE_PATH_FORMAT, profile.folder);
    uint8_t rowBuffer[PICTURE_ROW_BYTES];
    if (!readBmp24(path, slot->pixels, PICTURE_SIZE, PICTURE_SIZE, rowBuffer)) {
        fillSlot(slot, profile.boxColor);
    }
    if (profile.pictureBorder != 0) {
        frameSlot(slot, profile.borderColor);
    }
}

}  // namespace

void loadPictureSlots(int32_t selection) {
    for (int32_t j = 0; j < PICTURE_SLOT_COUNT; ++j) {
        // One unsigned comparison puts a negative index out of range too.
        const uint32_t i = static_cast<uint32_t>(selection) - 1 + static_cast<uint32_t>(j);
        if (i >= static_cast<uint32_t>(MAX_PROFILES) || profileTable[i].present == 0) {
            continue;  // a slot without a listed profile keeps what it held
        }
        loadSlot(&pictureSlots[j], profileTable[i]);
        ++pictureSlotLoads[j];
    }
}
