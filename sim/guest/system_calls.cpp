// The system operations the module file calls, one handler each, and the table that binds them
// to its imports by library and name. To add an operation the module calls:
//   1. declare it in src/platform/system_operations.h and import it in src/platform/imports.S;
//   2. give it a Call in sim/trace.h with its name in sim/trace.cpp, and implement it on the PC
//      in sim/system_operations.cpp (traced like the others);
//   3. here: a handler that reads its arguments in order with Arguments (a buffer or a text is
//      checked against the memory map), calls the PC's operation, tells the observer what it
//      watches for, and sets the result; then a line of OPERATIONS.
#include "guest/system_calls.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "console.h"
#include "guest/cpus.h"
#include "guest/module_parts.h"
#include "guest/words.h"
#include "system_operations.h"
#include "traced_operations.h"

namespace sim::guest {

namespace {

using Impl = GuestModule::Impl;

// A listing entry as the module lays it out: 88 bytes of status, a 256-byte name and a 32-bit
// pointer field, which the call leaves alone.
constexpr uint32_t GUEST_DIR_ENTRY_FILLED = 88 + 256;
constexpr uint32_t GUEST_DIR_ENTRY_BYTES = GUEST_DIR_ENTRY_FILLED + 4;
constexpr uint32_t CTRL_SAMPLE_BYTES = 16;

static_assert(sizeof(CtrlSample) == CTRL_SAMPLE_BYTES);
static_assert(offsetof(IoDirEntry, name) == 88);

// The identifier under which the console's libraries export a function: the first four bytes
// of the SHA-1 of its name, read as a little-endian word.
uint32_t nidOf(std::string_view name) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    return static_cast<uint32_t>(digest[0]) | static_cast<uint32_t>(digest[1]) << 8 |
           static_cast<uint32_t>(digest[2]) << 16 | static_cast<uint32_t>(digest[3]) << 24;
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
        return readRegister(cpu_, UC_MIPS_REG_0 + impl_.options.argumentRegisters[next_++]);
    }
    int32_t integer() { return static_cast<int32_t>(word()); }
    // The word argument `index` (from 0), without taking it: a buffer's size may come after
    // the buffer.
    uint32_t peek(size_t index) const {
        return readRegister(cpu_, UC_MIPS_REG_0 + impl_.options.argumentRegisters[index]);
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
        void* host = impl_.memory.host(address, std::max<uint32_t>(length, 1));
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
        auto found = impl_.memory.string(address);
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
            impl_.faults.raise(cpu_, GuestFault::Kind::BadArgument,
                               readRegister(cpu_, UC_MIPS_REG_RA) - 8, address,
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

// The call's result in $v0, and for a 64-bit one its high word in $v1.
void result(Cpu& cpu, int64_t value, bool wide = false) {
    writeRegister(cpu, UC_MIPS_REG_V0, static_cast<uint32_t>(value));
    if (wide) {
        writeRegister(cpu, UC_MIPS_REG_V1,
                      static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    }
}

// ---- the operations, one handler each -----------------------------------------------------

template <typename Body>
void withArguments(Impl& self, Cpu& cpu, const std::string& name, Body&& body) {
    Arguments arguments(self, cpu, name);
    body(arguments);
}

void createThread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const auto threadName = a.text(true);
        const uint32_t entry = a.word();
        const int32_t priority = a.integer();
        const int32_t stackSize = a.integer();
        const uint32_t attributes = a.word();
        void* option = a.buffer(4, true);
        if (a.refused()) {
            return;
        }
        GuestThread thread{threadName.value_or(""), 0, 0, entry};
        if (stackSize > 0 && stackSize <= 1024 * 1024) {
            thread.stackSize = roundUp(static_cast<uint32_t>(stackSize), PAGE);
            thread.stackBase = self.memory.addStack(static_cast<uint32_t>(stackSize), thread.name);
        }
        const size_t index = self.cpus.addThread(thread);
        GuestCpus* cpus = &self.cpus;
        const int id = sim::createThread(
            threadName ? threadName->c_str() : nullptr,
            [cpus, index](uint32_t argSize, void* argp) {
                return cpus->runThread(index, argSize, argp);
            },
            entry, priority, stackSize, attributes, option, ThreadEnding::Return);
        result(cpu, id);
    });
}

void startThread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const int32_t id = a.integer();
        const uint32_t argSize = a.word();
        void* argp = a.buffer(argSize, true);
        if (!a.refused()) {
            result(cpu, sceKernelStartThread(id, argSize, argp));
        }
    });
}

void delayThread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name,
                  [&](Arguments& a) { result(cpu, sceKernelDelayThread(a.word())); });
}

void libcClock(Impl&, Cpu& cpu, const std::string&) {
    result(cpu, sceKernelLibcClock());
}

void ctrlPeekBufferPositive(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const auto count = static_cast<int32_t>(a.peek(1));
        void* sample = a.buffer(count > 0 ? static_cast<uint32_t>(count) * CTRL_SAMPLE_BYTES : 0);
        a.word();
        if (!a.refused()) {
            result(cpu, sceCtrlPeekBufferPositive(static_cast<CtrlSample*>(sample), count));
        }
    });
}

void displayGetMode(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        auto* mode = static_cast<int*>(a.buffer(4));
        auto* width = static_cast<int*>(a.buffer(4));
        auto* height = static_cast<int*>(a.buffer(4));
        if (!a.refused()) {
            result(cpu, sceDisplayGetMode(mode, width, height));
        }
    });
}

void displayGetFrameBuf(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        void* addressOut = a.buffer(4);
        auto* bufferWidth = static_cast<int*>(a.buffer(4));
        auto* pixelFormat = static_cast<int*>(a.buffer(4));
        const int32_t sync = a.integer();
        if (a.refused()) {
            return;
        }
        void* address = nullptr;
        const int status = sceDisplayGetFrameBuf(&address, bufferWidth, pixelFormat, sync);
        const uint32_t guest = self.console.display().consoleAddress();
        std::memcpy(addressOut, &guest, 4);
        result(cpu, status);
    });
}

void displayWaitVblankStart(Impl& self, Cpu& cpu, const std::string&) {
    self.observer->frameEnded();
    result(cpu, sceDisplayWaitVblankStart());
}

void ioOpen(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const auto path = a.text();
        const int32_t flags = a.integer();
        const int32_t mode = a.integer();
        if (!a.refused()) {
            self.observer->fileCalled(Call::IoOpen, *path);
            result(cpu, sceIoOpen(path->c_str(), flags, mode));
        }
    });
}

void ioRead(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const int32_t fd = a.integer();
        const uint32_t size = a.peek(2);
        void* buffer = a.buffer(size);
        a.word();
        if (!a.refused()) {
            self.observer->fileCalled(Call::IoRead, {});
            result(cpu, sceIoRead(fd, buffer, size));
        }
    });
}

void ioLseek(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const int32_t fd = a.integer();
        const int64_t offset = a.doubleWord();
        const int32_t whence = a.integer();
        self.observer->fileCalled(Call::IoLseek, {});
        result(cpu, sceIoLseek(fd, offset, whence), true);
    });
}

void ioClose(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const int32_t fd = a.integer();
        self.observer->fileCalled(Call::IoClose, {});
        result(cpu, sceIoClose(fd));
    });
}

void ioDopen(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const auto path = a.text();
        if (!a.refused()) {
            self.observer->fileCalled(Call::IoDopen, *path);
            result(cpu, sceIoDopen(path->c_str()));
        }
    });
}

void ioDread(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const int32_t fd = a.integer();
        void* entry = a.buffer(GUEST_DIR_ENTRY_BYTES);
        if (a.refused()) {
            return;
        }
        // The module's entry has a 32-bit pointer field where the PC's has a 64-bit one: the
        // call fills a PC entry and only its status and name go back.
        IoDirEntry filled{};
        self.observer->fileCalled(Call::IoDread, {});
        const int status = sceIoDread(fd, &filled);
        std::memcpy(entry, &filled, GUEST_DIR_ENTRY_FILLED);
        result(cpu, status);
    });
}

void ioDclose(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const int32_t fd = a.integer();
        self.observer->fileCalled(Call::IoDclose, {});
        result(cpu, sceIoDclose(fd));
    });
}

void ioRename(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name, [&](Arguments& a) {
        const auto from = a.text();
        const auto to = a.text();
        if (!a.refused()) {
            self.observer->fileCalled(Call::IoRename, {});
            result(cpu, sceIoRename(from->c_str(), to->c_str()));
        }
    });
}

void usbGetState(Impl&, Cpu& cpu, const std::string&) {
    result(cpu, sceUsbGetState());
}

void powerLock(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name,
                  [&](Arguments& a) { result(cpu, sceKernelPowerLock(a.integer())); });
}

void powerUnlock(Impl& self, Cpu& cpu, const std::string& name) {
    withArguments(self, cpu, name,
                  [&](Arguments& a) { result(cpu, sceKernelPowerUnlock(a.integer())); });
}

struct Operation {
    const char* library;
    const char* name;
    GuestSystemCalls::Handler handler;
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
    {"sceUsb", "sceUsbGetState", usbGetState},
    {"sceSuspendForUser", "sceKernelPowerLock", powerLock},
    {"sceSuspendForUser", "sceKernelPowerUnlock", powerUnlock},
};

}  // namespace

void GuestSystemCalls::bind(const ModuleImage& image, uint8_t* moduleMemory) {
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
        stubs_[import.stub] = {bound->name, bound->handler};
        // The console's loader rewrites every stub; ours returns at once, the call having been
        // made when the stub was entered.
        const uint32_t returnAtOnce[2] = {0x03E00008, 0x00000000};  // jr $ra; nop
        std::memcpy(moduleMemory + (import.stub - image.base), returnAtOnce, sizeof returnAtOnce);
    }
}

void GuestSystemCalls::attach(Cpu& cpu, const ModuleImage& image) {
    if (!stubs_.empty()) {
        uc_hook hook;
        uc_hook_add(cpu.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&onStub), &cpu,
                    image.stubsBegin, image.stubsEnd - 1);
    }
}

void GuestSystemCalls::onStub(uc_engine*, uint64_t address, uint32_t, void* data) {
    auto& cpu = *static_cast<Cpu*>(data);
    Impl& module = *cpu.owner;
    const auto& stubs = module.systemCalls.stubs_;
    const auto found = stubs.find(static_cast<uint32_t>(address));
    if (found == stubs.end()) {
        return;  // the delay slot of a stub
    }
    const auto& [name, handler] = found->second;
    module.cpus.systemCallEntered(cpu);
    module.faults.noteCall(name.c_str(), readRegister(cpu, UC_MIPS_REG_RA));
    if (!module.console.threads().endRequested()) {
        handler(module, cpu, name);
    }
    if (module.console.threads().endRequested() || module.faults.fault()) {
        uc_emu_stop(cpu.uc);
    }
    module.cpus.enterGuest(cpu, true);
}

}  // namespace sim::guest
