// Making a listed stored profile the active save data.
#pragma once

#include <stdint.h>

// Renames "SAVEDATA" to the first free SAVEDATA_n (the next free one while the stick answers
// that the name exists) and entry `index`'s folder to "SAVEDATA"; takes the first rename back
// when the second fails. Does nothing for entry 0, a free entry, an index of 20 or more, or when
// the table leaves no name free.
void switchToProfile(uint32_t index);
