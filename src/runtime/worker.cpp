/*
 * Sleeps through STARTUP_DELAY_US, then loads the active profile into entry 0 with its pictures.
 * It redraws the splash until SPLASH_US have passed since the clock was read, then scans the
 * profiles for the starting selection and hands over to the selector loop.
 */
#include "display/selector_view.h"
#include "pictures/picture_slots.h"
#include "platform/system_operations.h"
#include "profiles/discovery.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"
#include "runtime/module.h"
#include "runtime/selector_loop.h"

int processThread(uint32_t, void*) {
    sceKernelDelayThread(STARTUP_DELAY_US);
    const uint32_t startTime = sceKernelLibcClock();
    const uint32_t lastStepTime = startTime;

    clearProfileTable();
    loadProfile(ACTIVE_FOLDER, 0);
    loadPictureSlots(0);

    // The loading above counts towards the splash; the start-up sleep does not.
    while (sceKernelLibcClock() - startTime < SPLASH_US) {
        drawSelector(0);
    }

    const int32_t selection = scanProfiles();
    runSelectorLoop(selection, lastStepTime);
    return 0;
}
