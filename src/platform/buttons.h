// The console's controller buttons: the bits of a sample's `buttons` field.
#pragma once

#include <stdint.h>

constexpr uint32_t BUTTON_SELECT = 0x0001;
constexpr uint32_t BUTTON_START = 0x0008;
constexpr uint32_t BUTTON_UP = 0x0010;
constexpr uint32_t BUTTON_RIGHT = 0x0020;
constexpr uint32_t BUTTON_DOWN = 0x0040;
constexpr uint32_t BUTTON_LEFT = 0x0080;
constexpr uint32_t BUTTON_L_TRIGGER = 0x0100;
constexpr uint32_t BUTTON_R_TRIGGER = 0x0200;
constexpr uint32_t BUTTON_TRIANGLE = 0x1000;
constexpr uint32_t BUTTON_CIRCLE = 0x2000;
constexpr uint32_t BUTTON_CROSS = 0x4000;
constexpr uint32_t BUTTON_SQUARE = 0x8000;
