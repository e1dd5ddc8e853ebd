#include "runtime/selector_loop.h"

#include "display/selector_view.h"
#include "module_types.h"
#include "pictures/picture_slots.h"
#include "platform/system_operations.h"
#include "profiles/discovery.h"
#include "profiles/profile_table.h"
#include "profiles/switching.h"
#include "runtime/module.h"

namespace {

constexpr ButtonMask STOP_CHORD = BUTTON_L_TRIGGER | BUTTON_R_TRIGGER;
// The overlay opens with the previous selection unknown, so the first pass fills the slots.
constexpr int32_t NO_SELECTION = -1;

bool holds(const CtrlSample& sample, ButtonMask buttons) {
    return (sample.buttons & buttons) == buttons;
}

void takeSample(CtrlSample& sample) {
    sceCtrlPeekBufferPositive(&sample, 1);
}

// The controls always follow the active profile, entry 0.
ButtonMask showChord() {
    const ButtonMask chord = profileTable[0].showButtons;
    return chord != 0 ? chord : BUTTON_SQUARE;
}

// Keeps the selection on a listed profile: clamped to the table, then moved to the highest
// present entry when its own is free.
int32_t snapSelection(int32_t selection) {
    if (selection < 0) {
        selection = 0;
    }
    if (selection > MAX_PROFILES - 1) {
        selection = MAX_PROFILES - 1;
    }
    if (profileTable[selection].present) {
        return selection;
    }
    for (int32_t i = MAX_PROFILES - 1; i >= 0; --i) {
        if (profileTable[i].present) {
            return i;
        }
    }
    return 0;
}

// Samples every POLL_DELAY_US until the show chord is held. False once `running` is cleared.
bool waitForChord(CtrlSample& sample) {
    for (;;) {
        if (!isRunning()) {
            return false;
        }
        takeSample(sample);
        sceKernelDelayThread(POLL_DELAY_US);
        if (holds(sample, showChord())) {
            return true;
        }
    }
}

// Decided on the sample of the previous pass. In press mode the chord that opened the overlay
// must not commit it at once, hence the guard after opening.
bool decideStayOpen(const CtrlSample& previous, uint32_t openTime) {
    if (profileTable[0].switchOnPress == 0) {
        return holds(previous, showChord());
    }
    if (sceKernelLibcClock() - openTime <= PRESS_GUARD_US) {
        return true;
    }
    return !holds(previous, showChord());
}

// At most one L or R step per STEP_INTERVAL_US; L wins when both are held.
void stepSelection(const CtrlSample& sample, int32_t& selection, uint32_t& lastStepTime) {
    if (sceKernelLibcClock() - lastStepTime <= STEP_INTERVAL_US) {
        return;
    }
    if (holds(sample, BUTTON_L_TRIGGER)) {
        --selection;
        lastStepTime = sceKernelLibcClock();
    } else if (holds(sample, BUTTON_R_TRIGGER)) {
        ++selection;
        lastStepTime = sceKernelLibcClock();
    }
    selection = snapSelection(selection);
}

// The open overlay, one pass per frame. True when a pass commits; false once `running` is
// cleared, in which case nothing is switched.
bool runOpenOverlay(CtrlSample& sample, int32_t& selection, uint32_t& lastStepTime) {
    if (!isRunning()) {
        return false;
    }
    int32_t prevSelection = NO_SELECTION;
    const uint32_t openTime = sceKernelLibcClock();
    for (;;) {
        const bool stayOpen = decideStayOpen(sample, openTime);
        takeSample(sample);
        if (holds(sample, STOP_CHORD)) {
            stopRunning();
        }
        stepSelection(sample, selection, lastStepTime);
        if (selection != prevSelection) {
            loadPictureSlots(selection);
        }
        drawSelector(selection);
        if (!isRunning()) {
            return false;
        }
        if (!stayOpen) {
            return true;
        }
        prevSelection = selection;
    }
}

}  // namespace

void runSelectorLoop(int32_t selection, uint32_t lastStepTime) {
    // The sample stays from one pass to the next: each pass decides on the one before.
    CtrlSample sample = {};
    while (waitForChord(sample)) {
        if (!runOpenOverlay(sample, selection, lastStepTime)) {
            return;
        }
        // snapSelection keeps the selection within 0 to 19; entry 0 switches nothing.
        switchToProfile(static_cast<uint32_t>(selection));
        selection = scanProfiles();
        sceKernelDelayThread(AFTER_SWITCH_DELAY_US);
    }
}
