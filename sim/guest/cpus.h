// The emulated CPUs: one for each console thread of the module, over the shared memory, so that
// a thread can stay suspended inside a system call while another runs; one for the loader's calls
// of module_start and module_stop. Each runs guest code until it returns to the trap. A
// watchdog notices a CPU that makes no system call for a while and from then on counts its
// instructions, to stop a loop that never ends.
#pragma once

#include <unicorn/unicorn.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "guest_module.h"

namespace sim::guest {

// One emulated CPU.
struct Cpu {
    uc_engine* uc = nullptr;
    GuestModule::Impl* owner = nullptr;
    std::string threadName;
    bool busy = false;

    // Watched by the watchdog, under `mutex`.
    std::mutex mutex;
    bool inGuestCode = false;
    uint64_t systemCalls = 0;
    uint64_t systemCallsAtLastLook = UINT64_MAX;
    bool stoppedByWatchdog = false;

    bool counting = false;  // counting instructions since the last system call
    uint64_t instructionsSinceCall = 0;
    uc_hook countingHook = 0;

    ~Cpu() {
        if (uc != nullptr) {
            uc_close(uc);
        }
    }
};

uint32_t readRegister(Cpu& cpu, int id);
void writeRegister(Cpu& cpu, int id, uint32_t value);

// A console thread the module made.
struct GuestThread {
    std::string name;
    uint32_t stackBase = 0;
    uint32_t stackSize = 0;
    uint32_t entry = 0;
};

class GuestCpus {
  public:
    explicit GuestCpus(GuestModule::Impl& module) : module_(module) {}
    // Stops the watchdog; the CPUs close.
    ~GuestCpus();
    GuestCpus(const GuestCpus&) = delete;
    GuestCpus& operator=(const GuestCpus&) = delete;

    void startWatchdog();

    // A new CPU for `threadName`, with the memory mapped and every part's hooks on it.
    Cpu& newCpu(std::string threadName);

    // A thread the module made; its index for runThread.
    size_t addThread(GuestThread thread);
    // Runs thread `index` on a CPU of its own, with the start arguments on its stack.
    int runThread(size_t index, uint32_t argSize, const void* argp);
    // Calls module_start or module_stop on a loader's CPU and stack.
    int callFromLoader(uint32_t address, uint32_t argSize, const void* argp);

    // A system call leaves guest code, and its return goes back to it.
    void systemCallEntered(Cpu& cpu);
    void enterGuest(Cpu& cpu, bool inGuest);

    std::vector<StackUse> stackUse() const;

  private:
    // Runs the guest function at `address` on `cpu` until it returns; its result, or -1 after
    // a fault.
    int call(Cpu& cpu, uint32_t address, uint32_t a0, uint32_t a1, uint32_t sp);
    int callWithArguments(Cpu& cpu, uint32_t address, uint32_t stackTop, uint32_t stackSize,
                          uint32_t argSize, const void* argp);
    void startCounting(Cpu& cpu);
    void watch();
    static void onCountedBlock(uc_engine*, uint64_t address, uint32_t size, void* data);

    GuestModule::Impl& module_;
    std::mutex cpusMutex_;
    std::vector<std::unique_ptr<Cpu>> cpus_;
    std::vector<GuestThread> threads_;
    // module_start and module_stop run on the loader's own CPU and stack; a call made while
    // another is under way (from a wait inside it) gets a fresh pair.
    struct LoaderCpu {
        Cpu* cpu;
        uint32_t stackTop;
    };
    std::vector<LoaderCpu> loaderCpus_;

    std::thread watchdog_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    bool shuttingDown_ = false;
};

}  // namespace sim::guest
