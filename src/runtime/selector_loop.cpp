#include "runtime/selector_loop.h"

#include "platform/system_operations.h"
#include "runtime/module.h"

void runSelectorLoop(int32_t, uint32_t) {
    while (isRunning()) {
        sceKernelDelayThread(POLL_DELAY_US);
    }
}
