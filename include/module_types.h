// Types shared by every part of the module: colours, button masks, pictures and the profile record.
#pragma once

#include <stdint.h>

// A colour as the 32-bit framebuffer stores it, 0xAABBGGRR: red in the lowest byte, alpha highest.
typedef uint32_t Color32;

// A set of controller button bits as sampled by sceCtrlPeekBufferPositive.
typedef uint32_t ButtonMask;

constexpr ButtonMask BUTTON_SELECT = 0x0001;
constexpr ButtonMask BUTTON_START = 0x0008;
constexpr ButtonMask BUTTON_UP = 0x0010;
constexpr ButtonMask BUTTON_RIGHT = 0x0020;
constexpr ButtonMask BUTTON_DOWN = 0x0040;
constexpr ButtonMask BUTTON_LEFT = 0x0080;
constexpr ButtonMask BUTTON_L_TRIGGER = 0x0100;
constexpr ButtonMask BUTTON_R_TRIGGER = 0x0200;
constexpr ButtonMask BUTTON_TRIANGLE = 0x1000;
constexpr ButtonMask BUTTON_CIRCLE = 0x2000;
constexpr ButtonMask BUTTON_CROSS = 0x4000;
constexpr ButtonMask BUTTON_SQUARE = 0x8000;

// Side of a profile picture in pixels; a picture is square.
constexpr int PICTURE_SIZE = 40;

// A profile picture: 40 x 40 pixels, row-major, top row first.
struct Picture {
    Color32 pixels[PICTURE_SIZE * PICTURE_SIZE];
};

constexpr int MAX_PROFILES = 20;
constexpr int PROFILE_NAME_SIZE = 16;  // 15 characters and the NUL
constexpr int PROFILE_FOLDER_SIZE =
    33;  // 32 characters and the NUL; a loaded folder has at most 30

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
