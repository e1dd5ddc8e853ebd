/*
 * Runs the module's code on emulated MIPS32 CPUs: one engine per guest thread, plus loader CPUs
 * that are reused. newCpu builds an engine and wires the module's memory, system calls, fault
 * tracking and observer into it. call() runs a function until it returns to GUEST_RETURN_TRAP. A
 * watchdog thread stops any CPU that spent a whole period in guest code without a system call.
 * call() then resumes that CPU with per-block instruction counting, so a runaway is judged by
 * instructions rather than by speed.
 */
#include "guest/cpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "console.h"
#include "guest/module_parts.h"
#include "guest/words.h"

namespace sim::guest {

namespace {

// The loader's own stack, for module_start and module_stop.
constexpr uint32_t LOADER_STACK_BYTES = 64 * 1024;

}  // namespace

uint32_t readRegister(Cpu& cpu, int id) {
    uint32_t value = 0;
    uc_reg_read(cpu.uc, id, &value);
    return value;
}

void writeRegister(Cpu& cpu, int id, uint32_t value) {
    uc_reg_write(cpu.uc, id, &value);
}

// Setting shuttingDown_ under watchdogMutex_ lets the wait's predicate see it, and the notify
// wakes the watchdog at once instead of at the end of its period.
GuestCpus::~GuestCpus() {
    if (watchdog_.joinable()) {
        {
            std::lock_guard lock(watchdogMutex_);
            shuttingDown_ = true;
        }
        watchdogWake_.notify_all();
        watchdog_.join();
    }
}

// Each Cpu sits behind a unique_ptr, so the returned reference stays valid as cpus_ grows. The
// push is locked because the watchdog walks cpus_ from its own thread.
Cpu& GuestCpus::newCpu(std::string threadName) {
    auto cpu = std::make_unique<Cpu>();
    cpu->owner = &module_;
    cpu->threadName = std::move(threadName);
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN),
                &cpu->uc) != UC_ERR_OK) {
        std::fprintf(stderr, "simulated console: the emulated CPU cannot be made\n");
        std::abort();
    }
    // A MIPS32 core without a floating-point unit: the module is built for soft-float.
    uc_ctl_set_cpu_model(cpu->uc, UC_CPU_MIPS32_4KC);
    module_.memory.mapInto(cpu->uc);
    module_.systemCalls.attach(*cpu, module_.image);
    module_.faults.attach(*cpu);
    module_.observer->attach(cpu->uc);
    std::lock_guard lock(cpusMutex_);
    cpus_.push_back(std::move(cpu));
    return *cpus_.back();
}

void GuestCpus::enterGuest(Cpu& cpu, bool inGuest) {
    std::lock_guard lock(cpu.mutex);
    cpu.inGuestCode = inGuest;
}

// The higher count shows the watchdog that this CPU made progress. instructionsSinceCall is left
// outside the lock because the watchdog never reads it.
void GuestCpus::systemCallEntered(Cpu& cpu) {
    {
        std::lock_guard lock(cpu.mutex);
        cpu.inGuestCode = false;
        ++cpu.systemCalls;
    }
    cpu.instructionsSinceCall = 0;
}

// Registers not passed in hold REGISTER_POISON, so code that reads a register it never set gets
// that value instead of one left over from an earlier call. ra is the address where uc_emu_start
// is told to stop, so the function's return ends the run and v0 holds its result.
int GuestCpus::call(Cpu& cpu, uint32_t address, uint32_t a0, uint32_t a1, uint32_t sp) {
    for (int id = UC_MIPS_REG_1; id <= UC_MIPS_REG_31; ++id) {
        writeRegister(cpu, id, REGISTER_POISON);
    }
    writeRegister(cpu, UC_MIPS_REG_HI, REGISTER_POISON);
    writeRegister(cpu, UC_MIPS_REG_LO, REGISTER_POISON);
    writeRegister(cpu, UC_MIPS_REG_A0, a0);
    writeRegister(cpu, UC_MIPS_REG_A1, a1);
    writeRegister(cpu, UC_MIPS_REG_SP, sp);
    writeRegister(cpu, UC_MIPS_REG_RA, GUEST_RETURN_TRAP);
    writeRegister(cpu, UC_MIPS_REG_GP, module_.image.gp);
    uint32_t pc = address;
    for (;;) {
        enterGuest(cpu, true);
        const uc_err error = uc_emu_start(cpu.uc, pc, GUEST_RETURN_TRAP, 0, 0);
        enterGuest(cpu, false);
        if (module_.faults.fault()) {
            return -1;
        }
        if (error != UC_ERR_OK) {
            module_.faults.raise(cpu, GuestFault::Kind::CpuException, std::nullopt, std::nullopt,
                                 uc_strerror(error));
            return -1;
        }
        // Reached when the watchdog stopped the CPU. The loop resumes at this PC unless a fault
        // was raised (-1) or the threads were asked to end (0).
        pc = readRegister(cpu, UC_MIPS_REG_PC);
        if (pc == GUEST_RETURN_TRAP) {
            return static_cast<int>(readRegister(cpu, UC_MIPS_REG_V0));
        }
        if (module_.console.threads().endRequested()) {
            return 0;
        }
        bool paused = false;
        {
            std::lock_guard lock(cpu.mutex);
            paused = std::exchange(cpu.stoppedByWatchdog, false);
        }
        // Counting is never turned off here, and the watchdog skips counting CPUs, so this switch
        // happens at most once per CPU.
        if (paused && !cpu.counting) {
            startCounting(cpu);
        }
    }
}

// No system call for a while: from now on count, so that the verdict rests on instructions,
// not on the PC's speed.
void GuestCpus::startCounting(Cpu& cpu) {
    cpu.counting = true;
    cpu.instructionsSinceCall = 0;
    uc_hook_add(cpu.uc, &cpu.countingHook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onCountedBlock),
                &cpu, 1, 0);
    // Blocks translated before the hook existed would never call it.
    uc_ctl_flush_tlb(cpu.uc);
}

void GuestCpus::onCountedBlock(uc_engine*, uint64_t address, uint32_t size, void* data) {
    auto& cpu = *static_cast<Cpu*>(data);
    // MIPS instructions are 4 bytes, so a 40-byte block adds 10. Every block after the limit is
    // passed raises Runaway again.
    cpu.instructionsSinceCall += size / 4;
    if (cpu.instructionsSinceCall > cpu.owner->options.runawayInstructions) {
        cpu.owner->faults.raise(
            cpu, GuestFault::Kind::Runaway, static_cast<uint32_t>(address), std::nullopt,
            std::to_string(cpu.instructionsSinceCall) + " instructions without a system call");
    }
}

void GuestCpus::startWatchdog() {
    watchdog_ = std::thread([this] { watch(); });
}

void GuestCpus::watch() {
    std::unique_lock lock(watchdogMutex_);
    // wait_for returns false at each period's timeout, so the loop scans once per period. It
    // returns true, and the loop ends, once shuttingDown_ is set.
    while (!watchdogWake_.wait_for(lock, module_.options.watchdogPeriod,
                                   [&] { return shuttingDown_; })) {
        std::lock_guard cpusLock(cpusMutex_);
        for (const auto& cpu : cpus_) {
            std::lock_guard cpuLock(cpu->mutex);
            // A CPU is stopped only if its system-call count has not moved since the previous
            // scan, so it ran at least one full period without a call.
            if (cpu->inGuestCode && !cpu->counting &&
                cpu->systemCalls == cpu->systemCallsAtLastLook) {
                cpu->stoppedByWatchdog = true;
                uc_emu_stop(cpu->uc);
            }
            cpu->systemCallsAtLastLook = cpu->systemCalls;
        }
    }
}

// Calls `address` with the start arguments copied to the top of the stack, as the console does
// (when they take at most half of it), the stack pointer below them.
int GuestCpus::callWithArguments(Cpu& cpu, uint32_t address, uint32_t stackTop, uint32_t stackSize,
                                 uint32_t argSize, const void* argp) {
    // Example: argSize 20 and stackTop 0x10000 give sp 0xFFE0, where the arguments go, and the
    // function runs with sp 0xFFD0. a0 is argSize even when the arguments are not copied; a1 is
    // then 0.
    uint32_t sp = stackTop;
    uint32_t guestArgp = 0;
    if (argp != nullptr && argSize > 0 && argSize <= stackSize / 2) {
        sp -= roundUp(argSize, 16);
        std::memcpy(module_.memory.host(sp, argSize), argp, argSize);
        guestArgp = sp;
    }
    return call(cpu, address, argSize, guestArgp, sp - 16);
}

size_t GuestCpus::addThread(GuestThread thread) {
    threads_.push_back(std::move(thread));
    return threads_.size() - 1;
}

int GuestCpus::runThread(size_t index, uint32_t argSize, const void* argp) {
    // A copy, so its values stay put if threads_ grows while the thread runs. Each run gets a new
    // Cpu.
    const GuestThread thread = threads_[index];
    Cpu& cpu = newCpu(thread.name);
    return callWithArguments(cpu, thread.entry, thread.stackBase + thread.stackSize,
                             thread.stackSize, argSize, argp);
}

int GuestCpus::callFromLoader(uint32_t address, uint32_t argSize, const void* argp) {
    LoaderCpu* loader = nullptr;
    // A loader CPU still busy with an enclosing call is skipped, so a nested call gets its own CPU
    // and stack. A new one is made only when every existing one is busy, and it is kept for reuse.
    for (LoaderCpu& candidate : loaderCpus_) {
        if (!candidate.cpu->busy) {
            loader = &candidate;
        }
    }
    if (loader == nullptr) {
        Cpu& cpu = newCpu("loader");
        const uint32_t base = module_.memory.addStack(LOADER_STACK_BYTES, "loader");
        loaderCpus_.push_back({&cpu, base + roundUp(LOADER_STACK_BYTES, PAGE)});
        loader = &loaderCpus_.back();
    }
    Cpu& cpu = *loader->cpu;
    cpu.busy = true;
    const int status =
        callWithArguments(cpu, address, loader->stackTop, LOADER_STACK_BYTES, argSize, argp);
    cpu.busy = false;
    return status;
}

std::vector<StackUse> GuestCpus::stackUse() const {
    std::vector<StackUse> uses;
    for (const GuestThread& thread : threads_) {
        if (thread.stackSize != 0) {
            uses.push_back({thread.name, thread.stackSize,
                            module_.memory.stackHighWater(thread.stackBase, thread.stackSize)});
        }
    }
    return uses;
}

}  // namespace sim::guest
