// The profile table: entry 0 the active folder "SAVEDATA", entries 1 to 19 the stored profile
// folders in listing order. Written only by loadProfile and clearProfileTable, on the worker.
#pragma once

#include "module_types.h"

extern Profile profileTable[MAX_PROFILES];

// Marks every entry free; the other fields stay until loadProfile rewrites them.
void clearProfileTable();
