// The module's API over its parts (guest/): the memory map, the CPUs and their threads, the
// faults, the system calls and the profiler.
#include "guest_module.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "console.h"
#include "guest/module_parts.h"
#include "guest/words.h"

namespace sim {

GuestModule::Impl::Impl(Console& theConsole, ModuleImage moduleImage, GuestOptions guestOptions)
    : console(theConsole),
      image(std::move(moduleImage)),
      options(guestOptions),
      faults(image, memory),
      cpus(*this) {
    // Members are built in declaration order: faults takes the image and the memory map, and cpus
    // takes this whole Impl. With profiling on, one GuestProfiler is both the owned observer and
    // what frames() and instructionsByFunction() query through profiler, so its pointer is taken
    // before the move empties watching.
    if (options.profile) {
        auto watching = std::make_unique<guest::GuestProfiler>(image, console);
        profiler = watching.get();
        observer = std::move(watching);
    } else {
        observer = std::make_unique<guest::GuestObserver>();
    }
}

GuestModule::GuestModule(Console& console, ModuleImage image, GuestOptions options)
    : impl_(std::make_unique<Impl>(console, std::move(image), options)) {
    Impl& self = *impl_;
    const ModuleImage& placed = self.image;
    // The end is summed in 64 bits so a large image cannot wrap past 2^32. A user module must
    // start exactly at 0x08804000 and end by 0x09000000. A kernel one must lie within
    // 0x88000000..0x88400000: at 0x8803FF00, 0x10000 bytes end at 0x8804FF00 and pass.
    const uint64_t end = uint64_t{placed.base} + placed.memory.size();
    const bool inUserMemory = placed.base == GUEST_MODULE_BASE && end <= GUEST_STACKS;
    const bool inKernelMemory = placed.base >= GUEST_KERNEL_MEMORY &&
                                end <= uint64_t{GUEST_KERNEL_MEMORY} + GUEST_KERNEL_MEMORY_BYTES;
    if (!inUserMemory && !inKernelMemory) {
        throw ModuleFileError(0, "the module must be placed at " + guest::hex(GUEST_MODULE_BASE) +
                                     " in user memory or within kernel memory at " +
                                     guest::hex(GUEST_KERNEL_MEMORY) + ", not at " +
                                     guest::hex(placed.base));
    }
    uint8_t* moduleMemory =
        self.memory.add(placed.base, static_cast<uint32_t>(placed.memory.size()), "module");
    std::memcpy(moduleMemory, placed.memory.data(), placed.memory.size());
    // Entry points return to GUEST_RETURN_TRAP, so every word of that page is a break instruction,
    // whichever word is reached.
    uint8_t* trap = self.memory.add(GUEST_RETURN_TRAP, guest::PAGE, "return trap");
    const uint32_t breakInstruction = 0x0000000D;
    for (uint32_t i = 0; i < guest::PAGE; i += 4) {
        std::memcpy(trap + i, &breakInstruction, 4);
    }
    // Binding has to follow the copy because it rewrites the stubs in the placed memory; a later
    // copy would undo that. The search for missing instructions then reads the final code.
    self.systemCalls.bind(placed, moduleMemory);
    self.faults.findMissingInstructions(moduleMemory);

    self.memory.addDisplayMemory(console.display(), *self.observer);
    // Trace output shows pointers into guest memory as guest addresses and any other pointer as
    // its host value. The lambda holds a raw Impl pointer, so the destructor clears the view.
    console.trace().setAddressView([impl = impl_.get()](const void* pointer) -> int64_t {
        const auto guest = impl->memory.guestAddress(pointer);
        return guest ? *guest : static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
    });
    self.cpus.startWatchdog();
}

GuestModule::~GuestModule() {
    impl_->console.trace().setAddressView(nullptr);
}

const ModuleImage& GuestModule::image() const {
    return impl_->image;
}

// Once a fault is recorded, nothing more is run and the call gives -1.
int GuestModule::start(uint32_t argSize, const void* argp) {
    return impl_->faults.fault()
               ? -1
               : impl_->cpus.callFromLoader(impl_->image.moduleStart, argSize, argp);
}

int GuestModule::stop(uint32_t argSize, const void* argp) {
    // A module without module_stop gives -1, as a recorded fault does.
    if (!impl_->image.moduleStop || impl_->faults.fault()) {
        return -1;
    }
    return impl_->cpus.callFromLoader(*impl_->image.moduleStop, argSize, argp);
}

const std::optional<GuestFault>& GuestModule::fault() const {
    return impl_->faults.fault();
}

uint64_t GuestModule::videoMemoryReads() const {
    return impl_->memory.videoReads();
}

uint64_t GuestModule::videoMemoryWrites() const {
    return impl_->memory.videoWrites();
}

// The span is empty when the symbol is unknown, or when memory.host yields no pointer for its
// address and size.
std::span<const uint8_t> GuestModule::object(std::string_view symbol) const {
    const ModuleSymbol* found = impl_->image.findSymbol(symbol);
    if (found == nullptr) {
        return {};
    }
    const uint8_t* bytes = impl_->memory.host(found->address, found->size);
    return bytes ? std::span<const uint8_t>(bytes, found->size) : std::span<const uint8_t>();
}

std::vector<FrameCost> GuestModule::frames() const {
    return impl_->profiler ? impl_->profiler->frames() : std::vector<FrameCost>();
}

std::map<std::string, uint64_t> GuestModule::instructionsByFunction() const {
    return impl_->profiler ? impl_->profiler->instructionsByFunction()
                           : std::map<std::string, uint64_t>();
}

std::vector<StackUse> GuestModule::stackUse() const {
    return impl_->cpus.stackUse();
}

ModulePlacement placementOf(const GuestOptions& options) {
    // The user base is fixed. The kernel base is the option's, else 0x88014000.
    return {GUEST_MODULE_BASE, options.kernelModuleBase.value_or(GUEST_KERNEL_MODULE_BASES[0])};
}

GuestModule& loadModuleFile(Console& console, const std::filesystem::path& file,
                            GuestOptions options) {
    // The symbols fall back to the ELF beside the file (game.prx, then game.elf). If that cannot
    // be opened, the symbols stay empty without an error.
    ModuleImage image = readModuleFile(file, placementOf(options));
    if (image.symbols.empty()) {
        std::filesystem::path elf = file;
        elf.replace_extension(".elf");
        std::ifstream in(elf, std::ios::binary);
        if (in) {
            const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
            image.symbols = readElfSymbols(bytes, image.base);
        }
    }
    auto module = std::make_unique<GuestModule>(console, std::move(image), options);
    // The reference is taken before the unique_ptr is moved into the console, which owns the
    // module from then on.
    GuestModule& loaded = *module;
    console.loadModule(std::move(module));
    return loaded;
}

}  // namespace sim
