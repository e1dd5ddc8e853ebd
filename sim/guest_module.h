// The module file a player copies, run on an emulated console CPU (Unicorn, MIPS32 little-endian)
// inside the simulated console. The loader places the file in guest memory, binds each import
// stub by its identifier to the simulated console's operation of that name, and calls the
// exported entry points. A call into a stub reads its arguments from the registers in the
// console's convention (32-bit EABI: $a0-$a3, then $t0-$t3; a 64-bit argument takes the next
// even-aligned pair), reaches the same operations the PC build calls, and returns in $v0 ($v1).
// Each console thread of the module runs on its own emulated CPU over the shared guest memory,
// scheduled by the console like any other thread. A fault of the guest ends the run with a
// report; it never takes the PC program down.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "loader.h"
#include "module_file.h"

namespace sim {

class Console;

// Where things lie in the emulated console's memory.
constexpr uint32_t GUEST_RETURN_TRAP = 0x08800000;  // entry points return here
constexpr uint32_t GUEST_MODULE_BASE = 0x08804000;  // a user module
constexpr uint32_t GUEST_STACKS = 0x09000000;  // thread stacks, each above an unmapped guard page
// Kernel memory, where the firmware's plug-in loader places a kernel module, such as ours, at
// an address of its choosing that the module cannot know.
constexpr uint32_t GUEST_KERNEL_MEMORY = 0x88000000;
constexpr uint32_t GUEST_KERNEL_MEMORY_BYTES = 0x00400000;
// Where the tests place the module file in it. A relocated address's upper half takes a carry
// from its lower half wherever the lower half's sum with the base's leaves the signed 16-bit
// range: at the first base for a few of the module's addresses, at the second (its lower half
// 0xFF00) for every one of them, so that upper halves moved apart from their lower halves would
// be wrong throughout.
constexpr std::array<uint32_t, 2> GUEST_KERNEL_MODULE_BASES = {0x88014000, 0x8803FF00};

// What every register holds when a thread (module_start and module_stop included) starts, but
// for those its start sets: the two arguments, the stack, the return address and the global
// pointer. Code that reads a register nobody set, as a module built for another calling
// convention reads its fifth and sixth arguments, gets nonsense rather than a zero that happens
// to be right. Odd, and no address the console has.
constexpr uint32_t REGISTER_POISON = 0xDEADBEEF;

// The console's calling convention as the registers that carry arguments 1 to 8, by the CPU's
// own numbers: $a0-$a3 are 4-7, $t0-$t3 are 8-11. Tests give another order to prove that a
// wrong convention is caught.
using ArgumentRegisters = std::array<int, 8>;
constexpr ArgumentRegisters EABI_ARGUMENT_REGISTERS = {4, 5, 6, 7, 8, 9, 10, 11};

struct GuestOptions {
    // Where a kernel module is placed in kernel memory; by default the first of the bases above.
    std::optional<uint32_t> kernelModuleBase;
    // Count the module's instructions per function and per frame, the pixels each frame
    // writes, and the stack use. Off, only the stubs are watched and runs go at full speed.
    bool profile = false;
    ArgumentRegisters argumentRegisters = EABI_ARGUMENT_REGISTERS;
    // A thread that makes no system call for this many instructions is stuck in a loop.
    uint64_t runawayInstructions = 50'000'000;
    // How often the watchdog looks for a thread that makes no system call; only after such a
    // pause does it count instructions, so that ordinary runs are not slowed.
    std::chrono::milliseconds watchdogPeriod{500};
};

// What ended a run of the module file.
struct GuestFault {
    enum class Kind {
        BadLoad,             // a load from memory that is not mapped
        BadStore,            // a store to memory that is not mapped
        BadFetch,            // a jump to memory that is not mapped
        StackOverflow,       // a load or store in the guard page below a thread's stack
        MissingInstruction,  // an instruction the console's CPU lacks
        CpuException,        // an illegal instruction, an unaligned access, a trap
        Runaway,             // no system call for GuestOptions::runawayInstructions
        BadArgument,         // a system call given memory the console does not have
    };
    Kind kind;
    std::string thread;          // the console thread, or "loader" for module_start and module_stop
    std::optional<uint32_t> pc;  // where it happened, if known
    std::optional<uint32_t> address;  // the memory address involved, if any
    std::string function;             // the function at pc, from the module's symbols
    std::string detail;
    std::vector<std::string> lastCalls;  // the last system calls before it, oldest first

    std::string describe() const;
};

// What one frame cost: everything the module ran from one vertical-blank wait to the next.
struct FrameCost {
    enum class Kind { Splash, Overlay, Step, Other };
    Kind kind = Kind::Other;
    uint64_t time = 0;           // virtual time of the wait that ends it
    uint64_t instructions = 0;   // the module's own, system calls excluded
    uint64_t paintedPixels = 0;  // distinct framebuffer pixels written
    uint64_t fileCalls = 0;      // the calls of the file operations
    std::map<std::string, uint64_t> byFunction;
};

struct StackUse {
    std::string thread;
    uint32_t size = 0;
    uint32_t highWater = 0;  // bytes from the top of the stack that were ever written
};

class GuestModule : public LoadedModule {
  public:
    // Places the module (read for GUEST_MODULE_BASE in user memory, or for a place in kernel
    // memory) in guest memory, binds its imports and maps the display's memory. Throws
    // ModuleFileError when it lies elsewhere or an import names no operation of the console.
    GuestModule(Console& console, ModuleImage image, GuestOptions options = {});
    ~GuestModule() override;
    GuestModule(const GuestModule&) = delete;
    GuestModule& operator=(const GuestModule&) = delete;

    const ModuleImage& image() const;

    // Call module_start or module_stop on the calling (loader's) thread, with a copy of the
    // arguments in guest memory. A fault gives -1.
    int start(uint32_t argSize, const void* argp) override;
    int stop(uint32_t argSize, const void* argp) override;
    bool halted() const override { return fault().has_value(); }

    // The first fault of the guest, if any; the console runs no further once there is one.
    const std::optional<GuestFault>& fault() const;

    // How often the module's code loaded from and stored to the video memory, the framebuffer
    // among it.
    uint64_t videoMemoryReads() const;
    uint64_t videoMemoryWrites() const;

    // The bytes of one of the module's global objects, found by its symbol; empty when the
    // module kept no symbol of that name.
    std::span<const uint8_t> object(std::string_view symbol) const;

    // With GuestOptions::profile: the cost of each frame so far, the instructions per
    // function over the whole run, and each thread's stack use.
    std::vector<FrameCost> frames() const;
    std::map<std::string, uint64_t> instructionsByFunction() const;
    std::vector<StackUse> stackUse() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Reads the module file and loads it into the console, which from then on runs it. The symbols
// that name functions in reports come from the file, or, when it kept none, from the linked ELF
// file beside it (the same name ending in .elf). Throws ModuleFileError.
GuestModule& loadModuleFile(Console& console, const std::filesystem::path& file,
                            GuestOptions options = {});
// Where the options place a module file: a user module in user memory, a kernel module in
// kernel memory.
ModulePlacement placementOf(const GuestOptions& options);

}  // namespace sim
