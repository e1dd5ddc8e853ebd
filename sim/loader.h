// The module loader's view of a module: it finds the entry points through the module's export
// table by identifier, as the console's loader does.
#pragma once

#include <cstdint>
#include <optional>

#include "module_format.h"

namespace sim {

struct ModuleEntryPoints {
    ModuleEntryFunction start = nullptr;
    ModuleEntryFunction stop = nullptr;
    const ModuleInfo* info = nullptr;  // as the export table gives it
};

// Walks the export entries between the module information's bounds, takes the system
// library's entry and looks its identifiers up. None when module_start is not exported.
std::optional<ModuleEntryPoints> findEntryPoints(const ModuleInfo& info);

// A module the console has loaded, whichever form it has: the module compiled for the PC, or the
// module file on the emulated CPU.
class LoadedModule {
  public:
    virtual ~LoadedModule() = default;
    // module_start and module_stop with a copy of the arguments; module_stop gives -1 when the
    // module exports none.
    virtual int start(uint32_t argSize, const void* argp) = 0;
    virtual int stop(uint32_t argSize, const void* argp) = 0;
    // True once the module has failed in a way that ends the run, such as a fault of its CPU.
    virtual bool halted() const { return false; }
};

// The module compiled for the PC, reached through its export table.
class NativeModule : public LoadedModule {
  public:
    explicit NativeModule(const ModuleEntryPoints& entryPoints) : entryPoints_(entryPoints) {}
    int start(uint32_t argSize, const void* argp) override;
    int stop(uint32_t argSize, const void* argp) override;

  private:
    ModuleEntryPoints entryPoints_;
};

}  // namespace sim
