// Putting the module back as a fresh load leaves it. Only hosts that load the module more than
// once into one process need this (tests, benchmarks, the PC program); the console loads a fresh
// copy every time, so the module file leaves it out.
#include <string.h>

#include "display/framebuffer.h"
#include "display/pixel_format.h"
#include "pictures/file_stream.h"
#include "pictures/picture_slots.h"
#include "profiles/profile_table.h"
#include "runtime/module.h"

void resetModuleState() {
    running = 1;
    memset(profileTable, 0, sizeof profileTable);
    memset(pictureSlots, 0, sizeof pictureSlots);
    memset(pictureSlotLoads, 0, sizeof pictureSlotLoads);
    forgetShownSlots();
    forgetOpenFile();
    frameBuffer = nullptr;
}
