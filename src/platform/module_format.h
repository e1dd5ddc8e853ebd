// The platform's fixed layouts through which a module loader finds a module: the module
// information record and the entries of the export table.
#pragma once

#include <stdint.h>

struct ModuleExportEntry;

// The module information record. On the console it is 52 bytes; the pointer fields are filled
// with addresses that the build resolves.
struct ModuleInfo {
    uint16_t attributes;
    uint8_t version[2];  // minor first, then major
    char name[28];       // 27 characters and a terminating NUL
    const void* gp;
    const ModuleExportEntry* exportsStart;
    const ModuleExportEntry* exportsEnd;
    const void* importsStart;
    const void* importsEnd;
};

constexpr uint16_t MODULE_ATTR_KERNEL = 0x1000;
constexpr uint16_t EXPORT_ATTR_SYSTEM_LIBRARY = 0x8000;

// One library exported by the module. `table` holds the identifiers (functions first, then
// variables) followed by the addresses in the same order.
struct ModuleExportEntry {
    const char* libraryName;  // null for the nameless system library
    uint16_t version;
    uint16_t attributes;
    uint8_t entrySizeWords;
    uint8_t variableCount;
    uint16_t functionCount;
    const void* table;
};

// Fixed identifiers of the system library's exports.
constexpr uint32_t NID_MODULE_START = 0xD632ACDB;
constexpr uint32_t NID_MODULE_STOP = 0xCEE8593C;
constexpr uint32_t NID_MODULE_INFO = 0xF01D73A7;

typedef int (*ModuleEntryFunction)(uint32_t argSize, void* argp);

// The system library's table: identifiers first (functions, then the variable), then the
// addresses in the same order.
struct SystemLibraryExports {
    uint32_t identifiers[3];
    ModuleEntryFunction start;
    ModuleEntryFunction stop;
    const ModuleInfo* info;
};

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
