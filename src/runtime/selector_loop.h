// The rest of the worker once the start-up is over: waiting for the show chord, the open
// overlay and the commit.
#pragma once

#include <stdint.h>

constexpr uint32_t POLL_DELAY_US = 50000;
constexpr uint32_t STEP_INTERVAL_US = 250000;
constexpr uint32_t PRESS_GUARD_US = 250000;
constexpr uint32_t AFTER_SWITCH_DELAY_US = 250000;

// Runs until it finds `running` cleared.
void runSelectorLoop(int32_t selection, uint32_t lastStepTime);
