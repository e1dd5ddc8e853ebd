// The module file's imports bound to the simulated console's operations, and each call answered:
// its arguments read from the CPU's registers in the console's convention, given to the same
// operation the PC build calls, its result put back. The table in system_calls.cpp is where an
// operation is added.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "guest_module.h"

namespace sim::guest {

struct Cpu;

class GuestSystemCalls {
  public:
    // What answers one call: the module's parts, the calling CPU, the operation's name.
    using Handler = void (*)(GuestModule::Impl&, Cpu&, const std::string& name);

    // Binds each import of `image` by its identifier to the operation of that name, and makes
    // its stub (in `moduleMemory`, the placed image) return at once. Throws ModuleFileError for
    // an import the console has no operation for.
    void bind(const ModuleImage& image, uint8_t* moduleMemory);
    // The hook that answers the calls, on a new CPU.
    void attach(Cpu& cpu, const ModuleImage& image);

  private:
    static void onStub(uc_engine*, uint64_t address, uint32_t, void* data);

    std::unordered_map<uint32_t, std::pair<std::string, Handler>> stubs_;  // by stub address
};

}  // namespace sim::guest
