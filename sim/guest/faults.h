// What stops the module file: a load, store or jump outside the memory map, a stack overflow
// into a guard page, an instruction the console's CPU lacks, a CPU exception, a loop without
// system calls, a system call given memory the console does not have. The first fault is kept
// with where it happened and the system calls before it, and the CPU stops.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guest_module.h"

namespace sim::guest {

struct Cpu;
class GuestMemory;

class GuestFaults {
  public:
    GuestFaults(const ModuleImage& image, const GuestMemory& memory)
        : image_(image), memory_(memory) {}

    // Finds, in the module's code placed at `moduleMemory`, the instructions the console's CPU
    // lacks, so that running one stops the module.
    void findMissingInstructions(const uint8_t* moduleMemory);
    // The hooks that catch faults, on a new CPU.
    void attach(Cpu& cpu);

    // A system call `operation`, made from `returnAddress` - 8: kept to tell what came before
    // a fault.
    void noteCall(const char* operation, uint32_t returnAddress);
    // Records the first fault, and stops `cpu`.
    void raise(Cpu& cpu, GuestFault::Kind kind, std::optional<uint32_t> pc,
               std::optional<uint32_t> address, std::string detail);
    const std::optional<GuestFault>& fault() const { return fault_; }

  private:
    struct CallSite {
        const char* operation;
        uint32_t returnAddress;
    };

    std::string describeAddress(uint32_t address) const;
    static bool onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                           void* data);
    static void onException(uc_engine*, uint32_t number, void* data);
    static void onMissing(uc_engine*, uint64_t address, uint32_t, void* data);

    const ModuleImage& image_;
    const GuestMemory& memory_;
    std::vector<std::pair<uint32_t, std::string>> missingInstructions_;
    std::deque<CallSite> lastCalls_;
    std::optional<GuestFault> fault_;
};

}  // namespace sim::guest
