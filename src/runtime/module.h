// The module's exports, its `running` flag and the worker thread.
#pragma once

#include <stdint.h>

#include "platform/module_format.h"

extern "C" {
extern const ModuleInfo module_info;
extern const ModuleExportEntry moduleExports[1];

// Creates and starts the worker; returns 0, also when the thread cannot be created.
int module_start(uint32_t argSize, void* argp);
// Clears `running` and returns at once; the worker ends at its next test of the flag.
int module_stop(uint32_t argSize, void* argp);
}

constexpr uint32_t STARTUP_DELAY_US = 12000000;
constexpr uint32_t SPLASH_US = 2500000;

constexpr int WORKER_PRIORITY = 16;
constexpr int WORKER_STACK_SIZE = 8192;
// Attribute bits of the worker thread: none, a plain user thread.
constexpr uint32_t WORKER_ATTRIBUTES = 0;

// 1 while the module is loaded; only ever cleared. Shared with the thread that calls
// module_stop, so it is always read and written through isRunning() and stopRunning().
extern uint8_t running;

inline bool isRunning() {
    return __atomic_load_n(&running, __ATOMIC_RELAXED) != 0;
}
inline void stopRunning() {
    __atomic_store_n(&running, 0, __ATOMIC_RELAXED);
}

// Every global of the module as a fresh load has it: `running` set, the tables and the
// framebuffer address zero. For hosts that load the module more than once into one process.
void resetModuleState();

// The worker thread's entry: start-up, splash, listing, then the selector loop until `running`
// is cleared. Returns 0.
int processThread(uint32_t argSize, void* argp);
