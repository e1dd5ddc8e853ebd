// Making a listed stored profile the active save data.
#pragma once

#include <stdint.h>

// Renames "SAVEDATA" to the first free SAVEDATA_n and entry `index`'s folder to "SAVEDATA".
// Does nothing for entry 0, a free entry, an index of 20 or more, or when no name is free.
void switchToProfile(uint32_t index);
