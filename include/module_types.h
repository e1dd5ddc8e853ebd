// Types shared by every part of the module: colours, button masks, pictures and the profile record.
#pragma once

#include <stdint.h>

#include "platform/buttons.h"

// A colour as the 32-bit framebuffer stores it, 0xAABBGGRR: red in the lowest byte, alpha highest.
typedef uint32_t Color32;

// A set of controller button bits as sampled by sceCtrlPeekBufferPositive; the bits are the
// console's own, in the port folder.
typedef uint32_t ButtonMask;

// Side of a profile picture in pixels; a picture is square.
constexpr int PICTURE_SIZE = 40;

// A profile picture: PICTURE_SIZE x PICTURE_SIZE pixels, row-major, top row first.
struct Picture {
    Color32 pixels[PICTURE_SIZE * PICTURE_SIZE];
};

constexpr int MAX_PROFILES = 20;
// The name and folder fields: their characters and the NUL. A loaded folder name is shorter
// than its field (MAX_FOLDER_LENGTH in profiles/settings_file.h).
constexpr int PROFILE_NAME_SIZE = 16;
constexpr int PROFILE_FOLDER_SIZE = 33;

// One save-data folder and the settings read from its profile.infos.
struct Profile {
    uint8_t present;  // 1: the entry describes a folder; 0: the entry is free
    Color32 borderColor;
    Color32 boxColor;
    Color32 textColor;
    int32_t guiX;  // overlay origin; only entry 0's counts
    int32_t guiY;
    ButtonMask showButtons;  // only entry 0's counts
    uint8_t switchOnPress;   // only entry 0's counts
    uint8_t pictureBorder;
    char name[PROFILE_NAME_SIZE];
    char folder[PROFILE_FOLDER_SIZE];
};
