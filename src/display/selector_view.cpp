#include "display/selector_view.h"

#include <string.h>

#include "display/font8x8.h"
#include "display/framebuffer.h"
#include "pictures/picture_slots.h"
#include "platform/system_operations.h"
#include "profiles/profile_table.h"

namespace {

// The overlay's layout relative to its origin: three pictures side by side with one-pixel gaps
// and two-pixel margins above a 126 x 16 name box. The neighbours show their upper 25 rows,
// bottom-aligned with the selected picture.
constexpr int32_t BOX_WIDTH = 126;
constexpr int32_t BOX_HEIGHT = 16;
constexpr int32_t BOX_Y = PICTURE_SIZE;
constexpr int32_t NAME_Y = BOX_Y + 4;
constexpr int32_t PREVIOUS_X = 2;
constexpr int32_t SELECTED_X = 43;
constexpr int32_t NEXT_X = 84;
constexpr int32_t NEIGHBOUR_Y = 15;

constexpr int PREVIOUS_SLOT = 0;
constexpr int SELECTED_SLOT = 1;
constexpr int NEXT_SLOT = 2;

int isListed(int32_t index) {
    return index >= 0 && index < MAX_PROFILES && profileTable[index].present != 0;
}

void drawSelected(const Profile& profile, int32_t gx, int32_t gy) {
    drawPicture(gx + SELECTED_X, gy, &pictureSlots[SELECTED_SLOT], 0);
    drawBox(gx, gy + BOX_Y, BOX_WIDTH, BOX_HEIGHT, profile.borderColor, profile.boxColor);
    // 126 and 8n are both even, so the centring is exact.
    const int32_t nameWidth = static_cast<int32_t>(strlen(profile.name)) * FONT_CELL_SIZE;
    drawText(profile.name, gx + (BOX_WIDTH - nameWidth) / 2, gy + NAME_Y, profile.textColor);
}

}  // namespace

void drawSelector(int32_t selection) {
    // Position follows the active profile, whichever profile is selected.
    const int32_t gx = profileTable[0].guiX;
    const int32_t gy = profileTable[0].guiY;
    if (isListed(selection - 1)) {
        drawPicture(gx + PREVIOUS_X, gy + NEIGHBOUR_Y, &pictureSlots[PREVIOUS_SLOT], 1);
    }
    if (isListed(selection)) {
        drawSelected(profileTable[selection], gx, gy);
    }
    if (isListed(selection + 1)) {
        drawPicture(gx + NEXT_X, gy + NEIGHBOUR_Y, &pictureSlots[NEXT_SLOT], 1);
    }
    // Paces the splash and the selector loop to the display, also when nothing was drawn.
    sceDisplayWaitVblankStart();
}
