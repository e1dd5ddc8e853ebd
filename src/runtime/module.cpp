#include "runtime/module.h"

#include "platform/system_operations.h"

// The console builds place these records in the sections the console's loader looks in.
#if defined(QUERN_CONSOLE_BUILD)
#define MODULE_SECTION(name) __attribute__((section(name), used))
#else
#define MODULE_SECTION(name)
#endif

// In the module file, the linker script gives the global pointer and the bounds of the import
// stubs; elsewhere there are none.
#if defined(QUERN_MODULE_FILE)
extern "C" const char _gp[], __lib_stub_top[], __lib_stub_bottom[];
#define MODULE_GP _gp
#define IMPORTS_START __lib_stub_top
#define IMPORTS_END __lib_stub_bottom
#else
#define MODULE_GP nullptr
#define IMPORTS_START nullptr
#define IMPORTS_END nullptr
#endif

namespace {

// The system library's table: identifiers first (functions, then the variable), then the
// addresses in the same order.
struct SystemExportTable {
    uint32_t identifiers[3];
    ModuleEntryFunction start;
    ModuleEntryFunction stop;
    const ModuleInfo* info;
};

}  // namespace

extern "C" {

MODULE_SECTION(".rodata.sceResident")
const SystemExportTable systemExportTable = {
    {NID_MODULE_START, NID_MODULE_STOP, NID_MODULE_INFO},
    module_start,
    module_stop,
    &module_info,
};

MODULE_SECTION(".lib.ent")
const ModuleExportEntry moduleExports[1] = {
    {nullptr, 0, EXPORT_ATTR_SYSTEM_LIBRARY, 4, 1, 2, &systemExportTable},
};

MODULE_SECTION(".rodata.sceModuleInfo")
const ModuleInfo module_info = {
    MODULE_ATTR_KERNEL, {1, 1},        "\"Quernsteadfold\"", MODULE_GP, &moduleExports[0],
    &moduleExports[1],  IMPORTS_START, IMPORTS_END,
};

int module_start(uint32_t argSize, void* argp) {
    const int thread = sceKernelCreateThread("processThread", processThread, WORKER_PRIORITY,
                                             WORKER_STACK_SIZE, 0, nullptr);
    if (thread >= 0) {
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
