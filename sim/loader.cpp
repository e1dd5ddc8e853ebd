/*
 * Finds a loaded module's start, stop and information addresses by walking its export entries, and
 * wraps them as a callable module. findEntryPoints reads each identifier of the qualifying entries
 * and pairs it with the address at the same index in the table's address array. NativeModule then
 * calls those function pointers directly.
 */
#include "loader.h"

#include <cstdint>

namespace sim {

namespace {

// Address i of an export table: the addresses follow the identifiers, aligned for a pointer.
const void* exportAddress(const ModuleExportEntry& entry, int i) {
    // The table holds count 32-bit identifiers followed by count pointers. With 8-byte pointers,
    // count 3 and an 8-aligned table, the identifiers take 12 bytes and the rounding moves the
    // addresses to 16 bytes in.
    const int count = entry.functionCount + entry.variableCount;
    auto addressesStart =
        reinterpret_cast<uintptr_t>(entry.table) + sizeof(uint32_t) * static_cast<size_t>(count);
    addressesStart =
        (addressesStart + alignof(const void*) - 1) & ~uintptr_t{alignof(const void*) - 1};
    return reinterpret_cast<const void* const*>(addressesStart)[i];
}

}  // namespace

std::optional<ModuleEntryPoints> findEntryPoints(const ModuleInfo& info) {
    ModuleEntryPoints found;
    for (const ModuleExportEntry* entry = info.exportsStart;
         entry != nullptr && entry < info.exportsEnd; ++entry) {
        // Only an unnamed entry carrying the system-library attribute is searched; entries of
        // named libraries are skipped.
        if (entry->libraryName != nullptr ||
            (entry->attributes & EXPORT_ATTR_SYSTEM_LIBRARY) == 0) {
            continue;
        }
        const auto* identifiers = static_cast<const uint32_t*>(entry->table);
        const int count = entry->functionCount + entry->variableCount;
        for (int i = 0; i < count; ++i) {
            const void* address = exportAddress(*entry, i);
            switch (identifiers[i]) {
                case NID_MODULE_START:
                    found.start = reinterpret_cast<ModuleEntryFunction>(const_cast<void*>(address));
                    break;
                case NID_MODULE_STOP:
                    found.stop = reinterpret_cast<ModuleEntryFunction>(const_cast<void*>(address));
                    break;
                case NID_MODULE_INFO:
                    found.info = static_cast<const ModuleInfo*>(address);
                    break;
                default:
                    break;
            }
        }
    }
    // module_start is the one entry point required; stop and info may stay null.
    if (found.start == nullptr) {
        return std::nullopt;
    }
    return found;
}

int NativeModule::start(uint32_t argSize, const void* argp) {
    return entryPoints_.start(argSize, const_cast<void*>(argp));
}

int NativeModule::stop(uint32_t argSize, const void* argp) {
    // A module without module_stop gives -1 instead of calling a null pointer.
    return entryPoints_.stop ? entryPoints_.stop(argSize, const_cast<void*>(argp)) : -1;
}

}  // namespace sim
