// Where everything of the overlay lies, relative to its origin (entry 0's position): the name box
// at the bottom, the selected picture above its middle, and the upper rows of the neighbours'
// pictures on either side, bottom-aligned with it, with one-pixel gaps and two-pixel margins.
#pragma once

#include <stdint.h>

#include "module_types.h"
#include "platform/screen.h"

struct OverlayGeometry {
    int32_t width;   // of the whole overlay, which is the box's width
    int32_t height;  // from the top of the selected picture to the bottom of the box
    int32_t boxY;
    int32_t boxHeight;
    int32_t nameY;  // the top of the name's character cells
    int32_t previousX;
    int32_t selectedX;
    int32_t nextX;
    int32_t neighbourY;     // the top of the neighbours' pictures
    int32_t neighbourRows;  // how many rows of their pictures show
};

constexpr OverlayGeometry OVERLAY = {
    126,                   // 2 + 40 + 1 + 40 + 1 + 40 + 2
    PICTURE_SIZE + 16,     // the selected picture, then the box
    PICTURE_SIZE,          // the box starts right below the pictures
    16,                    // a one-pixel border around 14 rows of fill
    PICTURE_SIZE + 4,      // 8-pixel characters centred in the 14-row fill, give or take
    2,                     // left margin
    2 + PICTURE_SIZE + 1,  // a one-pixel gap after the previous picture
    2 + 2 * (PICTURE_SIZE + 1),
    15,  // PICTURE_SIZE - 25: the neighbours end where the selected picture ends
    25,
};

// The origin as far right and down as it may go with the whole overlay inside the screen, one
// pixel clear of its edges: 353 and 215.
constexpr int32_t MAX_OVERLAY_X = SCREEN_WIDTH - OVERLAY.width - 1;
constexpr int32_t MAX_OVERLAY_Y = SCREEN_HEIGHT - OVERLAY.height - 1;
constexpr int32_t MIN_OVERLAY_POSITION = 1;

static_assert(OVERLAY.neighbourY + OVERLAY.neighbourRows == PICTURE_SIZE,
              "the neighbours' pictures end where the selected one ends");
static_assert(MAX_OVERLAY_X == 353 && MAX_OVERLAY_Y == 215, "the positions the settings allow");
