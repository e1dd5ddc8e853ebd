// The module loader's view of a module: it finds the entry points through the module's export
// table by identifier, as the console's loader does.
#pragma once

#include <optional>

#include "platform/module_format.h"

namespace sim {

struct ModuleEntryPoints {
    ModuleEntryFunction start = nullptr;
    ModuleEntryFunction stop = nullptr;
    const ModuleInfo* info = nullptr;  // as the export table gives it
};

// Walks the export entries between the module information's bounds, takes the system
// library's entry and looks its identifiers up. None when module_start is not exported.
std::optional<ModuleEntryPoints> findEntryPoints(const ModuleInfo& info);

}  // namespace sim
