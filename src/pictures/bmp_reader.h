// Reader for the one kind of picture file the module accepts: 24-bit, uncompressed, rows
// bottom first, of exactly the requested size.
#pragma once

#include <stdint.h>

#include "module_types.h"

// Reads `path` into `pixels` (width x height, row-major, top row first). Returns 1 when read,
// 0 otherwise; after any failure past the null checks every pixel is 0xFFFFFFFF. `rowBuffer`
// must hold 3 * width + (width & 3) bytes and at least 4.
int readBmp24(const char* path, Color32* pixels, uint32_t width, uint32_t height,
              uint8_t* rowBuffer);
