/*
 * Describes the module to the system in named sections: the export table holds its start, stop and
 * info entries, and the module info points at that table. Starting creates and starts a worker
 * thread running processThread; stopping calls stopRunning.
 */
#include "runtime/module.h"

#include "platform/system_operations.h"

extern "C" {

MODULE_SECTION(".rodata.sceResident")
const SystemLibraryExports systemExportTable = {
    {NID_MODULE_START, NID_MODULE_STOP, NID_MODULE_INFO},
    module_start,
    module_stop,
    &module_info,
};

MODULE_SECTION(".lib.ent")
const ModuleExportEntry moduleExports[1] = {
    {nullptr, 0, EXPORT_ATTR_SYSTEM_LIBRARY, 4, 1, 2, &systemExportTable},
};

// The two export addresses bound the one-entry array, the second pointing one past its end.
MODULE_SECTION(".rodata.sceModuleInfo")
const ModuleInfo module_info = {
    MODULE_ATTR_KERNEL, {1, 1},        "\"Quernsteadfold\"", MODULE_GP, &moduleExports[0],
    &moduleExports[1],  IMPORTS_START, IMPORTS_END,
};

int module_start(uint32_t argSize, void* argp) {
    const int thread = sceKernelCreateThread("processThread", processThread, WORKER_PRIORITY,
                                             WORKER_STACK_SIZE, WORKER_ATTRIBUTES, nullptr);
    if (thread >= 0) {
        // The worker receives a copy of the module's start arguments.
        sceKernelStartThread(thread, argSize, argp);
    }
    return 0;
}

int module_stop(uint32_t, void*) {
    stopRunning();
    return 0;
}

}  // extern "C"

uint8_t running = 1;
