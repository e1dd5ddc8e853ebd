#include "display/selector_view.h"

#include <string.h>

#include "display/font8x8.h"
#include "display/framebuffer.h"
#include "display/overlay_geometry.h"
#include "pictures/picture_slots.h"
#include "platform/system_operations.h"
#include "profiles/profile_table.h"

namespace {

constexpr int PREVIOUS_SLOT = 0;
constexpr int SELECTED_SLOT = 1;
constexpr int NEXT_SLOT = 2;

int isListed(int32_t index) {
    return index >= 0 && index < MAX_PROFILES && profileTable[index].present != 0;
}

void drawSelected(const Profile& profile, int32_t gx, int32_t gy) {
    drawPicture(gx + OVERLAY.selectedX, gy, &pictureSlots[SELECTED_SLOT], WHOLE_PICTURE);
    drawBox(gx, gy + OVERLAY.boxY, OVERLAY.width, OVERLAY.boxHeight, profile.borderColor,
            profile.boxColor);
    // The box's width and 8n are both even, so the centring is exact.
    const int32_t nameWidth = static_cast<int32_t>(strlen(profile.name)) * FONT_CELL_SIZE;
    drawText(profile.name, gx + (OVERLAY.width - nameWidth) / 2, gy + OVERLAY.nameY,
             profile.textColor);
}

}  // namespace

void drawSelector(int32_t selection) {
    // Position follows the active profile, whichever profile is selected.
    const int32_t gx = profileTable[0].guiX;
    const int32_t gy = profileTable[0].guiY;
    if (isListed(selection - 1)) {
        drawPicture(gx + OVERLAY.previousX, gy + OVERLAY.neighbourY, &pictureSlots[PREVIOUS_SLOT],
                    UPPER_ROWS_ONLY);
    }
    if (isListed(selection)) {
        drawSelected(profileTable[selection], gx, gy);
    }
    if (isListed(selection + 1)) {
        drawPicture(gx + OVERLAY.nextX, gy + OVERLAY.neighbourY, &pictureSlots[NEXT_SLOT],
                    UPPER_ROWS_ONLY);
    }
    // Paces the splash and the selector loop to the display, also when nothing was drawn.
    sceDisplayWaitVblankStart();
}
