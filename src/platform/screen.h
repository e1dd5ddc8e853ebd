// The console's screen and the framebuffers its display shows.
#pragma once

#include <stdint.h>

// The visible picture, in pixels.
constexpr int32_t SCREEN_WIDTH = 480;
constexpr int32_t SCREEN_HEIGHT = 272;

// The pixel formats sceDisplayGetFrameBuf reports. 8888 is 32-bit 0xAABBGGRR; the others take
// 16 bits a pixel, red in the lowest bits: 5650 is 5 bits of red, 6 of green, 5 of blue; 5551
// 5 of each and an alpha bit on top; 4444 4 of each, alpha on top.
constexpr int DISPLAY_PIXEL_FORMAT_5650 = 0;
constexpr int DISPLAY_PIXEL_FORMAT_5551 = 1;
constexpr int DISPLAY_PIXEL_FORMAT_4444 = 2;
constexpr int DISPLAY_PIXEL_FORMAT_8888 = 3;

// The row width, in pixels, of the buffers the display shows: at least the screen's width, and
// at most what a row of its video memory can take. The usual one is 512.
constexpr int32_t MIN_BUFFER_WIDTH = SCREEN_WIDTH;
constexpr int32_t MAX_BUFFER_WIDTH = 1024;

// Video memory: 2 MiB, at the address games usually report for their framebuffer. The CPU sees
// it there through its data cache, whose lines reach memory, and the screen, only when they are
// written back; the same memory lies uncached at the address with bit 30 set.
constexpr uint32_t VIDEO_MEMORY = 0x04000000;
constexpr uint32_t VIDEO_MEMORY_BYTES = 0x00200000;
constexpr uint32_t UNCACHED_BIT = 30;
