#include "guest_module.h"

#include <openssl/sha.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "console.h"
#include "system_operations.h"
#include "traced_operations.h"

namespace sim {

namespace {

constexpr uint32_t PAGE = 4096;
constexpr uint32_t STACK_PATTERN = 0x5A5AA5A5;
// The loader's own stack, for module_start and module_stop.
constexpr uint32_t LOADER_STACK_BYTES = 64 * 1024;
// A listing entry as the module lays it out: 88 bytes of status, a 256-byte name and a 32-bit
// pointer field, which the call leaves alone.
constexpr uint32_t GUEST_DIR_ENTRY_FILLED = 88 + 256;
constexpr uint32_t GUEST_DIR_ENTRY_BYTES = GUEST_DIR_ENTRY_FILLED + 4;
constexpr uint32_t CTRL_SAMPLE_BYTES = 16;
constexpr size_t MAX_GUEST_STRING = 4096;
constexpr size_t LAST_CALLS_KEPT = 8;
// The kernel's answer to an address outside the caller's memory.
constexpr int ERROR_ILLEGAL_ADDRESS = static_cast<int>(0x800200D3);

static_assert(sizeof(CtrlSample) == CTRL_SAMPLE_BYTES);
static_assert(offsetof(IoDirEntry, name) == 88);

uint32_t roundUp(uint64_t value, uint32_t unit) {
    return static_cast<uint32_t>((value + unit - 1) / unit * unit);
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// The identifier under which the console's libraries export a function: the first four bytes
// of the SHA-1 of its name, read as a little-endian word.
uint32_t nidOf(std::string_view name) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    return static_cast<uint32_t>(digest[0]) | static_cast<uint32_t>(digest[1]) << 8 |
           static_cast<uint32_t>(digest[2]) << 16 | static_cast<uint32_t>(digest[3]) << 24;
}

// What an instruction word is, when the console's CPU (MIPS II with a single-precision FPU)
// lacks it: the 64-bit operations, double-precision arithmetic, and ll/sc.
std::optional<std::string> missingInstruction(uint32_t word) {
    const uint32_t opcode = word >> 26;
    switch (opcode) {
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
        case 0x27:
        case 0x2C:
        case 0x2D:
        case 0x34:
        case 0x37:
        case 0x3C:
        case 0x3F:
            return "a 64-bit load, store or addition";
        case 0x35:
        case 0x3D:
            return "a 64-bit floating-point load or store";
        case 0x30:
        case 0x38:
            return "ll/sc";
        case 0x00: {
            constexpr uint32_t SIXTY_FOUR_BIT[] = {0x14, 0x16, 0x17, 0x1C, 0x1D, 0x1E,
                                                   0x1F, 0x2C, 0x2D, 0x2E, 0x2F, 0x38,
                                                   0x3A, 0x3B, 0x3C, 0x3E, 0x3F};
            if (std::find(std::begin(SIXTY_FOUR_BIT), std::end(SIXTY_FOUR_BIT), word & 0x3F) !=
                std::end(SIXTY_FOUR_BIT)) {
                return "a 64-bit integer operation";
            }
            return std::nullopt;
        }
        case 0x11: {
            const uint32_t format = word >> 21 & 0x1F;  // double, long, dmfc1, dmtc1
            if (format == 0x11 || format == 0x15 || format == 0x01 || format == 0x05) {
                return "a double-precision or 64-bit floating-point operation";
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A block of guest memory and where it lies on the PC.
struct Region {
    uint32_t base;
    uint32_t size;
    uint8_t* host;
    std::string name;
    // The video memory, reached through callbacks rather than as plain memory: the emulated
    // CPU's plain stores take a slow path in this version of the engine (a page lookup with an
    // allocation for every store), and the framebuffer takes most of the module's stores.
    bool device = false;
};

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

std::string GuestFault::describe() const {
    static constexpr const char* KINDS[] = {
        "a load from unmapped memory",
        "a store to unmapped memory",
        "a jump to unmapped memory",
        "a stack overflow",
        "an instruction the console's CPU lacks",
        "a CPU exception",
        "a loop without system calls",
        "a system call given memory the console does not have",
    };
    std::string text = std::string("the module file stopped on ") + KINDS[static_cast<int>(kind)] +
                       " in thread " + thread;
    if (pc) {
        text += " at " + hex(*pc);
    }
    if (!function.empty()) {
        text += " (" + function + ")";
    }
    if (address) {
        text += ", address " + hex(*address);
    }
    if (!detail.empty()) {
        text += ": " + detail;
    }
    if (!lastCalls.empty()) {
        text += "\nlast system calls, oldest first:";
        for (const std::string& call : lastCalls) {
            text += "\n  " + call;
        }
    }
    return text;
}

// ---- the implementation --------------------------------------------------------------------

namespace {

struct GuestThread {
    std::string name;
    uint32_t stackBase = 0;
    uint32_t stackSize = 0;
    uint32_t entry = 0;
};

// One emulated CPU. Each console thread of the module has its own, over the shared memory, so
// that a thread can stay suspended inside a system call while another runs.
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

}  // namespace

struct GuestModule::Impl {
    Impl(Console& theConsole, ModuleImage moduleImage, GuestOptions guestOptions)
        : console(theConsole), image(std::move(moduleImage)), options(guestOptions) {}

    Console& console;
    ModuleImage image;
    GuestOptions options;

    std::vector<Region> regions;
    std::vector<std::unique_ptr<uint8_t, AlignedFree>> buffers;
    uint8_t* moduleMemory = nullptr;
    uint8_t* videoMemory = nullptr;
    // How often the module's code loaded from and stored to the video memory.
    uint64_t videoMemoryReads = 0;
    uint64_t videoMemoryWrites = 0;
    uint32_t nextStack = GUEST_STACKS;

    using Handler = void (*)(Impl&, Cpu&, const std::string& name);
    std::unordered_map<uint32_t, std::pair<std::string, Handler>> stubs;  // by stub address
    std::vector<std::pair<uint32_t, std::string>> missingInstructions;

    std::mutex cpusMutex;
    std::vector<std::unique_ptr<Cpu>> cpus;
    std::vector<GuestThread> threads;
    struct Stack {
        std::string owner;
        uint32_t base;
        uint32_t size;
    };
    std::vector<Stack> stacks;

    std::optional<GuestFault> fault;
    struct CallSite {
        const char* operation;
        uint32_t returnAddress;
    };
    std::deque<CallSite> lastCalls;

    // Profile.
    bool listed = false;
    std::unordered_map<uint32_t, int> functionOfBlock;
    std::vector<uint64_t> functionCounts;  // by symbol index, the last one for "unknown"
    std::vector<uint64_t> frameFunctionCounts;
    uint64_t frameInstructions = 0;
    uint64_t frameFileCalls = 0;
    bool frameOnlyPictureFiles = true;
    std::vector<uint8_t> framePixels;
    uint64_t framePaintedPixels = 0;
    std::vector<FrameCost> frames;

    // The watchdog.
    std::thread watchdog;
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool shuttingDown = false;

    // ---- memory --------------------------------------------------------------------------

    uint8_t* addRegion(uint32_t base, uint32_t size, std::string name, bool device = false) {
        size = roundUp(size, PAGE);
        auto* host = static_cast<uint8_t*>(std::aligned_alloc(PAGE, size));
        if (host == nullptr) {
            std::fprintf(stderr, "simulated console: out of memory for guest memory\n");
            std::abort();
        }
        std::memset(host, 0, size);
        buffers.emplace_back(host);
        mapRegion({base, size, host, std::move(name), device});
        return host;
    }

    void mapRegion(const Region& region) {
        regions.push_back(region);
        std::lock_guard lock(cpusMutex);
        for (const auto& cpu : cpus) {
            mapInto(*cpu, regions.back());
        }
    }

    void mapInto(Cpu& cpu, const Region& region) {
        if (region.device) {
            uc_mmio_map(cpu.uc, region.base, region.size, &readDevice, &cpu, &writeDevice, &cpu);
        } else {
            uc_mem_map_ptr(cpu.uc, region.base, region.size, UC_PROT_ALL, region.host);
        }
    }

    static uint64_t readDevice(uc_engine*, uint64_t offset, unsigned size, void* data) {
        Impl& self = *static_cast<Cpu*>(data)->owner;
        ++self.videoMemoryReads;
        uint64_t value = 0;
        std::memcpy(&value, self.videoMemory + offset, std::min<unsigned>(size, 8));
        return value;
    }

    static void writeDevice(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                            void* data) {
        auto& cpu = *static_cast<Cpu*>(data);
        Impl& self = *cpu.owner;
        ++self.videoMemoryWrites;
        std::memcpy(self.videoMemory + offset, &value, std::min<unsigned>(size, 8));
        if (self.options.profile) {
            self.countPaintedPixels(static_cast<uint32_t>(offset), size);
        }
    }

    const Region* regionOf(uint32_t address, uint32_t length) const {
        for (const Region& region : regions) {
            if (address >= region.base && address - region.base <= region.size &&
                length <= region.size - (address - region.base)) {
                return &region;
            }
        }
        return nullptr;
    }

    uint8_t* host(uint32_t address, uint32_t length) const {
        const Region* region = regionOf(address, length);
        return region ? region->host + (address - region->base) : nullptr;
    }

    std::optional<uint32_t> guestAddress(const void* pointer) const {
        const auto* p = static_cast<const uint8_t*>(pointer);
        for (const Region& region : regions) {
            if (p >= region.host && p < region.host + region.size) {
                return region.base + static_cast<uint32_t>(p - region.host);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> string(uint32_t address) const {
        const Region* region = regionOf(address, 1);
        if (region == nullptr) {
            return std::nullopt;
        }
        const auto* text = reinterpret_cast<const char*>(region->host + (address - region->base));
        const size_t room =
            std::min<size_t>(MAX_GUEST_STRING, region->size - (address - region->base));
        const size_t length = strnlen(text, room);
        if (length == room) {
            return std::nullopt;
        }
        return std::string(text, length);
    }

    // A thread's stack, above an unmapped guard page, filled with a pattern so that its
    // high-water mark can be read later.
    uint32_t addStack(uint32_t bytes, const std::string& name) {
        const uint32_t size = roundUp(std::max<uint32_t>(bytes, 256), PAGE);
        const uint32_t base = nextStack + PAGE;
        nextStack = base + size;
        uint8_t* memory = addRegion(base, size, name + " stack");
        stacks.push_back({name, base, size});
        for (uint32_t i = 0; i < size; i += 4) {
            std::memcpy(memory + i, &STACK_PATTERN, 4);
        }
        return base;
    }

    // ---- CPUs ----------------------------------------------------------------------------

    Cpu& newCpu(std::string threadName) {
        auto cpu = std::make_unique<Cpu>();
        cpu->owner = this;
        cpu->threadName = std::move(threadName);
        if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN),
                    &cpu->uc) != UC_ERR_OK) {
            std::fprintf(stderr, "simulated console: the emulated CPU cannot be made\n");
            std::abort();
        }
        // A MIPS32 core without a floating-point unit: the module is built for soft-float.
        uc_ctl_set_cpu_model(cpu->uc, UC_CPU_MIPS32_4KC);
        for (const Region& region : regions) {
            mapInto(*cpu, region);
        }
        uc_hook hook;
        if (!stubs.empty()) {
            uc_hook_add(cpu->uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onStub), cpu.get(),
                        image.stubsBegin, image.stubsEnd - 1);
        }
        for (const auto& [address, what] : missingInstructions) {
            uc_hook_add(cpu->uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onMissing),
                        cpu.get(), address, address);
        }
        uc_hook_add(cpu->uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&onUnmapped),
                    cpu.get(), 1, 0);
        uc_hook_add(cpu->uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&onException), cpu.get(),
                    1, 0);
        if (options.profile) {
            uc_hook_add(cpu->uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), cpu.get(),
                        image.base, image.end() - 1);
        }
        std::lock_guard lock(cpusMutex);
        cpus.push_back(std::move(cpu));
        return *cpus.back();
    }

    uint32_t reg(Cpu& cpu, int id) const {
        uint32_t value = 0;
        uc_reg_read(cpu.uc, id, &value);
        return value;
    }
    void setReg(Cpu& cpu, int id, uint32_t value) { uc_reg_write(cpu.uc, id, &value); }

    void enterGuest(Cpu& cpu, bool inGuest) {
        std::lock_guard lock(cpu.mutex);
        cpu.inGuestCode = inGuest;
    }

    // Runs the guest function at `address` on `cpu` until it returns; its result, or -1 after
    // a fault.
    int call(Cpu& cpu, uint32_t address, uint32_t a0, uint32_t a1, uint32_t sp) {
        setReg(cpu, UC_MIPS_REG_A0, a0);
        setReg(cpu, UC_MIPS_REG_A1, a1);
        setReg(cpu, UC_MIPS_REG_SP, sp);
        setReg(cpu, UC_MIPS_REG_RA, GUEST_RETURN_TRAP);
        setReg(cpu, UC_MIPS_REG_GP, image.gp);
        uint32_t pc = address;
        for (;;) {
            enterGuest(cpu, true);
            const uc_err error = uc_emu_start(cpu.uc, pc, GUEST_RETURN_TRAP, 0, 0);
            enterGuest(cpu, false);
            if (fault) {
                return -1;
            }
            if (error != UC_ERR_OK) {
                raise(cpu, GuestFault::Kind::CpuException, std::nullopt, std::nullopt,
                      uc_strerror(error));
                return -1;
            }
            pc = reg(cpu, UC_MIPS_REG_PC);
            if (pc == GUEST_RETURN_TRAP) {
                return static_cast<int>(reg(cpu, UC_MIPS_REG_V0));
            }
            if (console.threads().endRequested()) {
                return 0;
            }
            bool paused = false;
            {
                std::lock_guard lock(cpu.mutex);
                paused = std::exchange(cpu.stoppedByWatchdog, false);
            }
            if (paused && !cpu.counting) {
                // No system call for a while: from now on count, so that the verdict rests
                // on instructions, not on the PC's speed.
                cpu.counting = true;
                cpu.instructionsSinceCall = 0;
                uc_hook_add(cpu.uc, &cpu.countingHook, UC_HOOK_BLOCK,
                            reinterpret_cast<void*>(&onCountedBlock), &cpu, 1, 0);
                // Blocks translated before the hook existed would never call it.
                uc_ctl_flush_tlb(cpu.uc);
            }
        }
    }

    // ---- faults ---------------------------------------------------------------------------

    void raise(Cpu& cpu, GuestFault::Kind kind, std::optional<uint32_t> pc,
               std::optional<uint32_t> address, std::string detail) {
        if (fault) {
            return;
        }
        GuestFault found{kind, cpu.threadName, pc, address, {}, std::move(detail), {}};
        for (const CallSite& site : lastCalls) {
            found.lastCalls.push_back(std::string(site.operation) + " called from " +
                                      describeAddress(site.returnAddress - 8));
        }
        if (pc) {
            if (const ModuleSymbol* symbol = image.symbolAt(*pc)) {
                found.function = symbol->name;
            }
        }
        if (address && (kind == GuestFault::Kind::BadLoad || kind == GuestFault::Kind::BadStore)) {
            for (const Stack& stack : stacks) {
                if (*address < stack.base && *address >= stack.base - PAGE) {
                    found.kind = GuestFault::Kind::StackOverflow;
                    found.detail = "below the " + std::to_string(stack.size) +
                                   "-byte stack of thread " + stack.owner;
                }
            }
        }
        fault = std::move(found);
        uc_emu_stop(cpu.uc);
    }

    static bool onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                           void* data) {
        auto& cpu = *static_cast<Cpu*>(data);
        Impl& self = *cpu.owner;
        const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
        const auto kind = fetch                           ? GuestFault::Kind::BadFetch
                          : type == UC_MEM_WRITE_UNMAPPED ? GuestFault::Kind::BadStore
                                                          : GuestFault::Kind::BadLoad;
        // The CPU reports the start of the block it was running, not the instruction itself.
        const uint32_t pc = fetch ? static_cast<uint32_t>(address) : self.reg(cpu, UC_MIPS_REG_PC);
        self.raise(cpu, kind, pc, static_cast<uint32_t>(address),
                   fetch ? "" : "in the block of instructions that starts at the address given");
        return false;
    }

    static void onException(uc_engine*, uint32_t number, void* data) {
        auto& cpu = *static_cast<Cpu*>(data);
        Impl& self = *cpu.owner;
        std::string what;
        switch (number) {
            case 12:
            case 13:
                what = "an unaligned load or store";
                break;
            case 19:
                what = "a floating-point instruction (the module is built without one)";
                break;
            case 20:
                what = "an instruction the emulated CPU does not know";
                break;
            default:
                what = "CPU exception " + std::to_string(number);
        }
        // The emulated CPU does not say where; the last system call narrows it down.
        self.raise(cpu, GuestFault::Kind::CpuException, std::nullopt, std::nullopt,
                   what + " (somewhere after the last system call below)");
    }

    static void onMissing(uc_engine*, uint64_t address, uint32_t, void* data) {
        auto& cpu = *static_cast<Cpu*>(data);
        Impl& self = *cpu.owner;
        for (const auto& [at, what] : self.missingInstructions) {
            if (at == address) {
                self.raise(cpu, GuestFault::Kind::MissingInstruction, at, std::nullopt, what);
            }
        }
    }

    static void onCountedBlock(uc_engine*, uint64_t address, uint32_t size, void* data) {
        auto& cpu = *static_cast<Cpu*>(data);
        cpu.instructionsSinceCall += size / 4;
        if (cpu.instructionsSinceCall > cpu.owner->options.runawayInstructions) {
            cpu.owner->raise(
                cpu, GuestFault::Kind::Runaway, static_cast<uint32_t>(address), std::nullopt,
                std::to_string(cpu.instructionsSinceCall) + " instructions without a system call");
        }
    }

    void watch() {
        std::unique_lock lock(watchdogMutex);
        while (!watchdogWake.wait_for(lock, options.watchdogPeriod, [&] { return shuttingDown; })) {
            std::lock_guard cpusLock(cpusMutex);
            for (const auto& cpu : cpus) {
                std::lock_guard cpuLock(cpu->mutex);
                if (cpu->inGuestCode && !cpu->counting &&
                    cpu->systemCalls == cpu->systemCallsAtLastLook) {
                    cpu->stoppedByWatchdog = true;
                    uc_emu_stop(cpu->uc);
                }
                cpu->systemCallsAtLastLook = cpu->systemCalls;
            }
        }
    }

    // ---- profile --------------------------------------------------------------------------

    int functionIndex(uint32_t address) {
        const auto known = functionOfBlock.find(address);
        if (known != functionOfBlock.end()) {
            return known->second;
        }
        int index = static_cast<int>(image.symbols.size());  // unknown
        if (const ModuleSymbol* symbol = image.symbolAt(address)) {
            index = static_cast<int>(symbol - image.symbols.data());
        }
        functionOfBlock.emplace(address, index);
        return index;
    }

    static void onBlock(uc_engine*, uint64_t address, uint32_t size, void* data) {
        Impl& self = *static_cast<Cpu*>(data)->owner;
        const auto at = static_cast<uint32_t>(address);
        if (at >= self.image.stubsBegin && at < self.image.stubsEnd) {
            return;  // the stubs stand for the system calls
        }
        const uint32_t count = size / 4;
        const int function = self.functionIndex(at);
        self.functionCounts[static_cast<size_t>(function)] += count;
        self.frameFunctionCounts[static_cast<size_t>(function)] += count;
        self.frameInstructions += count;
    }

    void countPaintedPixels(uint32_t offset, uint32_t size) {
        const auto bytesPerPixel =
            static_cast<uint32_t>(Display::bytesPerPixel(console.display().pixelFormat()));
        for (uint32_t pixel = offset / bytesPerPixel; pixel <= (offset + size - 1) / bytesPerPixel;
             ++pixel) {
            if (pixel < framePixels.size() && framePixels[pixel] == 0) {
                framePixels[pixel] = 1;
                ++framePaintedPixels;
            }
        }
    }

    void countFileCall(Call call, const std::string& path) {
        if (!options.profile) {
            return;
        }
        if (call == Call::IoDopen) {
            listed = true;
        }
        ++frameFileCalls;
        const bool pictureCall = call == Call::IoRead || call == Call::IoLseek ||
                                 call == Call::IoClose ||
                                 (call == Call::IoOpen && path.ends_with("profile.bmp"));
        frameOnlyPictureFiles = frameOnlyPictureFiles && pictureCall;
    }

    void closeFrame() {
        FrameCost frame;
        frame.time = console.clock().now();
        frame.instructions = frameInstructions;
        frame.paintedPixels = framePaintedPixels;
        frame.fileCalls = frameFileCalls;
        frame.kind = !listed                 ? FrameCost::Kind::Splash
                     : frameFileCalls == 0   ? FrameCost::Kind::Overlay
                     : frameOnlyPictureFiles ? FrameCost::Kind::Step
                                             : FrameCost::Kind::Other;
        for (size_t i = 0; i < frameFunctionCounts.size(); ++i) {
            if (frameFunctionCounts[i] != 0) {
                frame.byFunction[functionName(i)] = frameFunctionCounts[i];
            }
        }
        frames.push_back(std::move(frame));
        std::fill(frameFunctionCounts.begin(), frameFunctionCounts.end(), 0);
        std::fill(framePixels.begin(), framePixels.end(), 0);
        frameInstructions = framePaintedPixels = frameFileCalls = 0;
        frameOnlyPictureFiles = true;
    }

    std::string functionName(size_t index) const {
        return index < image.symbols.size() ? image.symbols[index].name : "(no symbol)";
    }

    // ---- system calls ----------------------------------------------------------------------

    static void onStub(uc_engine*, uint64_t address, uint32_t, void* data) {
        auto& cpu = *static_cast<Cpu*>(data);
        Impl& self = *cpu.owner;
        const auto found = self.stubs.find(static_cast<uint32_t>(address));
        if (found == self.stubs.end()) {
            return;  // the delay slot of a stub
        }
        const auto& [name, handler] = found->second;
        {
            std::lock_guard lock(cpu.mutex);
            cpu.inGuestCode = false;
            ++cpu.systemCalls;
        }
        cpu.instructionsSinceCall = 0;
        self.lastCalls.push_back({name.c_str(), self.reg(cpu, UC_MIPS_REG_RA)});
        if (self.lastCalls.size() > LAST_CALLS_KEPT) {
            self.lastCalls.pop_front();
        }
        if (!self.console.threads().endRequested()) {
            handler(self, cpu, name);
        }
        if (self.console.threads().endRequested() || self.fault) {
            uc_emu_stop(cpu.uc);
        }
        self.enterGuest(cpu, true);
    }

    std::string describeAddress(uint32_t address) const {
        const ModuleSymbol* symbol = image.symbolAt(address);
        return hex(address) + (symbol ? " (" + symbol->name + ")" : "");
    }

    // Reads the arguments of one call in order, as the console's convention places them.
    class Arguments {
      public:
        Arguments(Impl& impl, Cpu& cpu, const std::string& call)
            : impl_(impl), cpu_(cpu), call_(call) {}

        uint32_t word() {
            if (next_ >= impl_.options.argumentRegisters.size()) {
                return 0;  // no operation of the console takes more than eight words
            }
            return impl_.reg(cpu_, UC_MIPS_REG_0 + impl_.options.argumentRegisters[next_++]);
        }
        int32_t integer() { return static_cast<int32_t>(word()); }
        // The word argument `index` (from 0), without taking it: a buffer's size may come after
        // the buffer.
        uint32_t peek(size_t index) const {
            return impl_.reg(cpu_, UC_MIPS_REG_0 + impl_.options.argumentRegisters[index]);
        }
        int64_t doubleWord() {
            next_ += next_ % 2;  // an aligned pair of registers
            const uint64_t low = word();
            const uint64_t high = word();
            return static_cast<int64_t>(high << 32 | low);
        }
        // A buffer the call reads or writes; null only where the call allows it.
        void* buffer(uint32_t length, bool nullAllowed = false) {
            const uint32_t address = word();
            if (address == 0 && nullAllowed) {
                return nullptr;
            }
            void* host = impl_.host(address, std::max<uint32_t>(length, 1));
            if (host == nullptr) {
                refuse(address, std::to_string(length) + " bytes at " + hex(address));
            }
            return host;
        }
        // A text; none (a null pointer) only where allowed.
        std::optional<std::string> text(bool nullAllowed = false) {
            const uint32_t address = word();
            if (address == 0 && nullAllowed) {
                return std::nullopt;
            }
            auto found = impl_.string(address);
            if (!found) {
                refuse(address, "a text at " + hex(address));
                return std::string();
            }
            return found;
        }
        bool refused() const { return refused_; }

      private:
        void refuse(uint32_t address, const std::string& what) {
            if (!refused_) {
                impl_.raise(cpu_, GuestFault::Kind::BadArgument,
                            impl_.reg(cpu_, UC_MIPS_REG_RA) - 8, address,
                            call_ + " was given " + what + ", outside the console's memory");
            }
            refused_ = true;
        }

        Impl& impl_;
        Cpu& cpu_;
        const std::string& call_;
        size_t next_ = 0;
        bool refused_ = false;
    };

    void result(Cpu& cpu, int64_t value, bool wide = false) {
        setReg(cpu, UC_MIPS_REG_V0, static_cast<uint32_t>(value));
        if (wide) {
            setReg(cpu, UC_MIPS_REG_V1, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
        }
    }

    // ---- the threads of the module ---------------------------------------------------------

    // Calls `address` with the start arguments copied to the top of the stack, as the console
    // does (when they take at most half of it), the stack pointer below them.
    int callWithArguments(Cpu& cpu, uint32_t address, uint32_t stackTop, uint32_t stackSize,
                          uint32_t argSize, const void* argp) {
        uint32_t sp = stackTop;
        uint32_t guestArgp = 0;
        if (argp != nullptr && argSize > 0 && argSize <= stackSize / 2) {
            sp -= roundUp(argSize, 16);
            std::memcpy(host(sp, argSize), argp, argSize);
            guestArgp = sp;
        }
        return call(cpu, address, argSize, guestArgp, sp - 16);
    }

    int runThread(size_t threadIndex, uint32_t argSize, const void* argp) {
        const GuestThread thread = threads[threadIndex];
        Cpu& cpu = newCpu(thread.name);
        return callWithArguments(cpu, thread.entry, thread.stackBase + thread.stackSize,
                                 thread.stackSize, argSize, argp);
    }

    // module_start and module_stop run on the loader's own CPU and stack; a call made while
    // another is under way (from a wait inside it) gets a fresh pair.
    struct LoaderCpu {
        Cpu* cpu;
        uint32_t stackTop;
    };
    std::vector<LoaderCpu> loaderCpus;

    int callFromLoader(uint32_t address, uint32_t argSize, const void* argp) {
        LoaderCpu* loader = nullptr;
        for (LoaderCpu& candidate : loaderCpus) {
            if (!candidate.cpu->busy) {
                loader = &candidate;
            }
        }
        if (loader == nullptr) {
            Cpu& cpu = newCpu("loader");
            const uint32_t base = addStack(LOADER_STACK_BYTES, "loader");
            loaderCpus.push_back({&cpu, base + roundUp(LOADER_STACK_BYTES, PAGE)});
            loader = &loaderCpus.back();
        }
        Cpu& cpu = *loader->cpu;
        cpu.busy = true;
        const int status =
            callWithArguments(cpu, address, loader->stackTop, LOADER_STACK_BYTES, argSize, argp);
        cpu.busy = false;
        return status;
    }

    // ---- loading ---------------------------------------------------------------------------

    void bindImports();
    void findMissingInstructions() {
        for (const ModuleSection& section : image.sections) {
            if (section.kind != ModuleSection::Kind::Code) {
                continue;
            }
            for (uint32_t at = section.address; at + 4 <= section.address + section.size; at += 4) {
                if (at >= image.stubsBegin && at < image.stubsEnd) {
                    continue;
                }
                uint32_t word = 0;
                std::memcpy(&word, moduleMemory + (at - image.base), 4);
                if (const auto what = missingInstruction(word)) {
                    missingInstructions.emplace_back(at, *what);
                }
            }
        }
    }
};

// ---- the operations, one handler each -----------------------------------------------------

namespace {

using Impl = GuestModule::Impl;

template <typename Body>
void withArguments(Impl& self, Cpu& cpu, const std::string& name, Body&& body) {
    Impl::Arguments arguments(self, cpu, name);
    body(arguments);
}

void createThread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const auto threadName = a.text(true);
        const uint32_t entry = a.word();
        const int32_t priority = a.integer();
        const int32_t stackSize = a.integer();
        const uint32_t attributes = a.word();
        void* option = a.buffer(4, true);
        if (a.refused()) {
            return;
        }
        const size_t index = self.threads.size();
        GuestThread thread{threadName.value_or(""), 0, 0, entry};
        if (stackSize > 0 && stackSize <= 1024 * 1024) {
            thread.stackSize = roundUp(static_cast<uint32_t>(stackSize), PAGE);
            thread.stackBase = self.addStack(static_cast<uint32_t>(stackSize), thread.name);
        }
        self.threads.push_back(thread);
        Impl* impl = &self;
        const int id = sim::createThread(
            threadName ? threadName->c_str() : nullptr,
            [impl, index](uint32_t argSize, void* argp) {
                return impl->runThread(index, argSize, argp);
            },
            entry, priority, stackSize, attributes, option, ThreadEnding::Return);
        self.result(cpu, id);
    });
}

void startThread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const int32_t id = a.integer();
        const uint32_t argSize = a.word();
        void* argp = a.buffer(argSize, true);
        if (!a.refused()) {
            self.result(cpu, sceKernelStartThread(id, argSize, argp));
        }
    });
}

void delayThread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name,
                  [&](Impl::Arguments& a) { self.result(cpu, sceKernelDelayThread(a.word())); });
}

void libcClock(Impl& self, Cpu& cpu, const std::string&) {
    self.result(cpu, sceKernelLibcClock());
}

void ctrlPeekBufferPositive(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const auto count = static_cast<int32_t>(a.peek(1));
        void* sample = a.buffer(count > 0 ? static_cast<uint32_t>(count) * CTRL_SAMPLE_BYTES : 0);
        a.word();
        if (!a.refused()) {
            self.result(cpu, sceCtrlPeekBufferPositive(static_cast<CtrlSample*>(sample), count));
        }
    });
}

void displayGetMode(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        auto* mode = static_cast<int*>(a.buffer(4));
        auto* width = static_cast<int*>(a.buffer(4));
        auto* height = static_cast<int*>(a.buffer(4));
        if (!a.refused()) {
            self.result(cpu, sceDisplayGetMode(mode, width, height));
        }
    });
}

void displayGetFrameBuf(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        void* addressOut = a.buffer(4);
        auto* bufferWidth = static_cast<int*>(a.buffer(4));
        auto* pixelFormat = static_cast<int*>(a.buffer(4));
        const int32_t sync = a.integer();
        if (a.refused()) {
            return;
        }
        void* address = nullptr;
        const int status = sceDisplayGetFrameBuf(&address, bufferWidth, pixelFormat, sync);
        const uint32_t guest = address ? self.guestAddress(address).value_or(0) : 0;
        std::memcpy(addressOut, &guest, 4);
        self.result(cpu, status);
    });
}

void displayWaitVblankStart(Impl& self, Cpu& cpu, const std::string&) {
    if (self.options.profile) {
        self.closeFrame();
    }
    self.result(cpu, sceDisplayWaitVblankStart());
}

void ioOpen(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const auto path = a.text();
        const int32_t flags = a.integer();
        const int32_t mode = a.integer();
        if (!a.refused()) {
            self.countFileCall(Call::IoOpen, *path);
            self.result(cpu, sceIoOpen(path->c_str(), flags, mode));
        }
    });
}

void ioRead(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const int32_t fd = a.integer();
        const uint32_t size = a.peek(2);
        void* buffer = a.buffer(size);
        a.word();
        if (!a.refused()) {
            self.countFileCall(Call::IoRead, {});
            self.result(cpu, sceIoRead(fd, buffer, size));
        }
    });
}

void ioLseek(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const int32_t fd = a.integer();
        const int64_t offset = a.doubleWord();
        const int32_t whence = a.integer();
        self.countFileCall(Call::IoLseek, {});
        self.result(cpu, sceIoLseek(fd, offset, whence), true);
    });
}

void ioClose(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const int32_t fd = a.integer();
        self.countFileCall(Call::IoClose, {});
        self.result(cpu, sceIoClose(fd));
    });
}

void ioDopen(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const auto path = a.text();
        if (!a.refused()) {
            self.countFileCall(Call::IoDopen, *path);
            self.result(cpu, sceIoDopen(path->c_str()));
        }
    });
}

void ioDread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const int32_t fd = a.integer();
        void* entry = a.buffer(GUEST_DIR_ENTRY_BYTES);
        if (a.refused()) {
            return;
        }
        // The module's entry has a 32-bit pointer field where the PC's has a 64-bit one: the
        // call fills a PC entry and only its status and name go back.
        IoDirEntry filled{};
        self.countFileCall(Call::IoDread, {});
        const int status = sceIoDread(fd, &filled);
        std::memcpy(entry, &filled, GUEST_DIR_ENTRY_FILLED);
        self.result(cpu, status);
    });
}

void ioDclose(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const int32_t fd = a.integer();
        self.countFileCall(Call::IoDclose, {});
        self.result(cpu, sceIoDclose(fd));
    });
}

void ioRename(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Impl::Arguments& a) {
        const auto from = a.text();
        const auto to = a.text();
        if (!a.refused()) {
            self.countFileCall(Call::IoRename, {});
            self.result(cpu, sceIoRename(from->c_str(), to->c_str()));
        }
    });
}

struct Operation {
    const char* library;
    const char* name;
    Impl::Handler handler;
};

// Every operation of the simulated console, by library, as the module's imports name them.
constexpr Operation OPERATIONS[] = {
    {"ThreadManForUser", "sceKernelCreateThread", createThread},
    {"ThreadManForUser", "sceKernelStartThread", startThread},
    {"ThreadManForUser", "sceKernelDelayThread", delayThread},
    {"UtilsForUser", "sceKernelLibcClock", libcClock},
    {"sceCtrl", "sceCtrlPeekBufferPositive", ctrlPeekBufferPositive},
    {"sceDisplay", "sceDisplayGetMode", displayGetMode},
    {"sceDisplay", "sceDisplayGetFrameBuf", displayGetFrameBuf},
    {"sceDisplay", "sceDisplayWaitVblankStart", displayWaitVblankStart},
    {"IoFileMgrForUser", "sceIoOpen", ioOpen},
    {"IoFileMgrForUser", "sceIoRead", ioRead},
    {"IoFileMgrForUser", "sceIoLseek", ioLseek},
    {"IoFileMgrForUser", "sceIoClose", ioClose},
    {"IoFileMgrForUser", "sceIoDopen", ioDopen},
    {"IoFileMgrForUser", "sceIoDread", ioDread},
    {"IoFileMgrForUser", "sceIoDclose", ioDclose},
    {"IoFileMgrForUser", "sceIoRename", ioRename},
};

}  // namespace

void GuestModule::Impl::bindImports() {
    for (const ModuleImport& import : image.imports) {
        const Operation* bound = nullptr;
        bool libraryKnown = false;
        for (const Operation& operation : OPERATIONS) {
            if (import.library == operation.library) {
                libraryKnown = true;
                if (nidOf(operation.name) == import.nid) {
                    bound = &operation;
                }
            }
        }
        if (bound == nullptr) {
            const std::string nid = hex(import.nid);
            throw ModuleFileError(
                import.fileOffset,
                libraryKnown
                    ? "library " + import.library + " has no function with identifier " + nid
                    : "the console has no library " + import.library + " (identifier " + nid + ")");
        }
        stubs[import.stub] = {bound->name, bound->handler};
        // The console's loader rewrites every stub; ours returns at once, the call having been
        // made when the stub was entered.
        const uint32_t returnAtOnce[2] = {0x03E00008, 0x00000000};  // jr $ra; nop
        std::memcpy(moduleMemory + (import.stub - image.base), returnAtOnce, sizeof returnAtOnce);
    }
}

GuestModule::GuestModule(Console& console, ModuleImage image, GuestOptions options)
    : impl_(std::make_unique<Impl>(console, std::move(image), options)) {
    Impl& self = *impl_;
    const ModuleImage& placed = self.image;
    if (placed.base != GUEST_MODULE_BASE) {
        throw ModuleFileError(0, "the module must be placed at " + hex(GUEST_MODULE_BASE));
    }
    self.moduleMemory =
        self.addRegion(placed.base, static_cast<uint32_t>(placed.memory.size()), "module");
    std::memcpy(self.moduleMemory, placed.memory.data(), placed.memory.size());
    uint8_t* trap = self.addRegion(GUEST_RETURN_TRAP, PAGE, "return trap");
    const uint32_t breakInstruction = 0x0000000D;
    for (uint32_t i = 0; i < PAGE; i += 4) {
        std::memcpy(trap + i, &breakInstruction, 4);
    }
    self.bindImports();
    self.findMissingInstructions();

    self.videoMemory =
        self.addRegion(GUEST_VIDEO_MEMORY, Display::VIDEO_MEMORY_BYTES, "video memory", true);
    console.display().useVideoMemory(
        {reinterpret_cast<uint32_t*>(self.videoMemory), Display::VIDEO_MEMORY_BYTES / 4});
    console.trace().setAddressView([impl = impl_.get()](const void* pointer) -> int64_t {
        const auto guest = impl->guestAddress(pointer);
        return guest ? *guest : static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
    });
    self.functionCounts.assign(placed.symbols.size() + 1, 0);
    self.frameFunctionCounts.assign(placed.symbols.size() + 1, 0);
    if (self.options.profile) {
        self.framePixels.assign(Display::VIDEO_MEMORY_BYTES / 2, 0);
    }
    self.watchdog = std::thread([impl = impl_.get()] { impl->watch(); });
}

GuestModule::~GuestModule() {
    {
        std::lock_guard lock(impl_->watchdogMutex);
        impl_->shuttingDown = true;
    }
    impl_->watchdogWake.notify_all();
    impl_->watchdog.join();
    impl_->console.trace().setAddressView(nullptr);
}

const ModuleImage& GuestModule::image() const {
    return impl_->image;
}

int GuestModule::start(uint32_t argSize, const void* argp) {
    return impl_->fault ? -1 : impl_->callFromLoader(impl_->image.moduleStart, argSize, argp);
}

int GuestModule::stop(uint32_t argSize, const void* argp) {
    if (!impl_->image.moduleStop || impl_->fault) {
        return -1;
    }
    return impl_->callFromLoader(*impl_->image.moduleStop, argSize, argp);
}

const std::optional<GuestFault>& GuestModule::fault() const {
    return impl_->fault;
}

uint64_t GuestModule::videoMemoryReads() const {
    return impl_->videoMemoryReads;
}

uint64_t GuestModule::videoMemoryWrites() const {
    return impl_->videoMemoryWrites;
}

std::span<const uint8_t> GuestModule::object(std::string_view symbol) const {
    const ModuleSymbol* found = impl_->image.findSymbol(symbol);
    if (found == nullptr) {
        return {};
    }
    const uint8_t* bytes = impl_->host(found->address, found->size);
    return bytes ? std::span<const uint8_t>(bytes, found->size) : std::span<const uint8_t>();
}

std::vector<FrameCost> GuestModule::frames() const {
    return impl_->frames;
}

std::map<std::string, uint64_t> GuestModule::instructionsByFunction() const {
    std::map<std::string, uint64_t> counts;
    for (size_t i = 0; i < impl_->functionCounts.size(); ++i) {
        if (impl_->functionCounts[i] != 0) {
            counts[impl_->functionName(i)] = impl_->functionCounts[i];
        }
    }
    return counts;
}

std::vector<StackUse> GuestModule::stackUse() const {
    std::vector<StackUse> uses;
    for (const GuestThread& thread : impl_->threads) {
        if (thread.stackSize == 0) {
            continue;
        }
        const uint8_t* stack = impl_->host(thread.stackBase, thread.stackSize);
        uint32_t untouched = 0;
        while (untouched < thread.stackSize &&
               std::memcmp(stack + untouched, &STACK_PATTERN, 4) == 0) {
            untouched += 4;
        }
        uses.push_back({thread.name, thread.stackSize, thread.stackSize - untouched});
    }
    return uses;
}

GuestModule& loadModuleFile(Console& console, const std::filesystem::path& file,
                            GuestOptions options) {
    ModuleImage image = readModuleFile(file, GUEST_MODULE_BASE);
    if (image.symbols.empty()) {
        std::filesystem::path elf = file;
        elf.replace_extension(".elf");
        std::ifstream in(elf, std::ios::binary);
        if (in) {
            const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
            image.symbols = readElfSymbols(bytes, GUEST_MODULE_BASE);
        }
    }
    auto module = std::make_unique<GuestModule>(console, std::move(image), options);
    GuestModule& loaded = *module;
    console.loadModule(std::move(module));
    return loaded;
}

}  // namespace sim
