// One frame of the overlay.
#pragma once

#include <stdint.h>

// Draws the selected profile's picture, name box and name with the neighbours' upper rows at
// entry 0's position, then waits for the start of the next vertical blank.
void drawSelector(int32_t selection);
