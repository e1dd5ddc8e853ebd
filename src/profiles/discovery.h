// Rebuilding the profile table from the folders under ROOT_DIR.
#pragma once

#include <stdint.h>

// Entry 0 from "SAVEDATA", then up to 19 stored profile folders in listing order. Returns the
// new selection, always 0.
int32_t scanProfiles();

// True for a name of 9 or more characters whose first eight, folded to upper case, are
// "SAVEDATA"; false for null.
bool isProfileFolderName(const char* name);
