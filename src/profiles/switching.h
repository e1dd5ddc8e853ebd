// Making a listed stored profile the active save data.
#pragma once

#include <stdint.h>

// SAVEDATA_0 to SAVEDATA_49 are the names a switch gives the folder it makes inactive.
constexpr int32_t FREE_NAME_COUNT = 50;
constexpr int32_t NO_FREE_NAME = -1;

// The smallest n from `first` (0 or more) that no present entry of the profile table bears as
// SAVEDATA_n, comparing from the ninth character on; NO_FREE_NAME when none up to 49 is free.
// Only the table is consulted, not the stick.
int32_t findFreeNumber(int32_t first);

// Renames "SAVEDATA" to the first free SAVEDATA_n (the next free one while the stick answers
// that the name exists) and entry `index`'s folder to "SAVEDATA"; takes the first rename back
// when the second fails. Does nothing for entry 0, a free entry, an index of MAX_PROFILES or
// more, when the table leaves no name free, when the active folder holds a firmware folder
// (FIRMWARE_FOLDERS) that the chosen one lacks, or while USB mass storage is on. The renames and
// the undo run under the power lock, so that no sleep comes between them.
void switchToProfile(uint32_t index);
