// The system operations on the simulated console: each reaches the active console, is charged
// its time, may meet an injected fault, and is traced.
#include <cstring>

#include "console.h"
#include "system_operations.h"
#include "traced_operations.h"

using sim::ArgumentList;
using sim::Call;
using sim::Console;

namespace {

// The active console as a system operation begins: brought up to date with its power first.
Console& entered() {
    // Every operation starts here, so a sleep that has fallen due is taken before the operation
    // reads any console state.
    Console& console = Console::active();
    console.takeDueSleep();
    return console;
}

// True while the stick, mounted afresh after a sleep, answers nothing.
bool stickAbsent(Console& console) {
    // Asked at the clock's current time, so the answer changes once the remount is over.
    return console.power().stickRemounting(console.clock().now());
}

template <typename Describe>
int64_t traced(Console& console, Call call, int64_t result, Describe&& describe) {
    console.trace().record(call, console.clock().now(), result, std::forward<Describe>(describe));
    return result;
}

}  // namespace

namespace sim {

int createThread(const char* name, ThreadBody body, uint64_t entryAddress, int priority,
                 int stackSize, uint32_t attributes, const void* option, ThreadEnding ending) {
    Console& console = entered();
    // The injected fault is asked for first: when it yields a value, no thread is created and that
    // value is returned and traced in place of an id.
    const auto fault = console.faults().onCreateThread();
    const int result = fault ? *fault
                             : console.threads().create(name, std::move(body), entryAddress,
                                                        priority, stackSize, attributes, ending);
    // The entry address goes through uintptr_t to be traced as a pointer; option is only traced,
    // not passed to create.
    return static_cast<int>(traced(console, Call::CreateThread, result, [&](ArgumentList& a) {
        a.add(name)
            .addPointer(reinterpret_cast<const void*>(static_cast<uintptr_t>(entryAddress)))
            .add(priority)
            .add(stackSize)
            .add(attributes)
            .addPointer(option);
    }));
}

}  // namespace sim

extern "C" {

int sceKernelCreateThread(const char* name, ThreadEntry entry, int initialPriority, int stackSize,
                          uint32_t attributes, void* option) {
    // The C entry is wrapped as a ThreadBody forwarding both start arguments, its own address is
    // kept for reports, and Unwind is chosen because it is code compiled for the PC.
    return sim::createThread(
        name, [entry](uint32_t argSize, void* argp) { return entry(argSize, argp); },
        reinterpret_cast<uintptr_t>(entry), initialPriority, stackSize, attributes, option,
        sim::ThreadEnding::Unwind);
}

int sceKernelStartThread(int threadId, uint32_t argSize, void* argp) {
    Console& console = entered();
    // The clock's current time becomes the thread's wake time, so the scheduler may run it from
    // now on.
    const int result = console.threads().start(threadId, argSize, argp, console.clock().now());
    return static_cast<int>(traced(console, Call::StartThread, result, [&](ArgumentList& a) {
        a.add(threadId).add(argSize).addPointer(argp);
    }));
}

int sceKernelDelayThread(uint32_t microseconds) {
    Console& console = entered();
    // Traced before the delay, so the record carries the clock reading taken before console.delay
    // runs.
    traced(console, Call::DelayThread, 0, [&](ArgumentList& a) { a.add(microseconds); });
    console.delay(microseconds);
    return 0;
}

uint32_t sceKernelLibcClock(void) {
    Console& console = entered();
    // Read once, so the traced and returned values agree.
    const uint32_t reading = console.clock().reading();
    traced(console, Call::LibcClock, reading, [](ArgumentList&) {});
    return reading;
}

int sceCtrlPeekBufferPositive(CtrlSample* sample, int count) {
    Console& console = entered();
    // The buttons are sampled once and written into every sample, while each time stamp is a fresh
    // clock reading.
    const uint32_t buttons = console.controller().heldAt(console.clock().now());
    for (int i = 0; i < count; ++i) {
        std::memset(&sample[i], 0, sizeof sample[i]);
        sample[i].timeStamp = console.clock().reading();
        sample[i].buttons = buttons;
        sample[i].analogX = 128;
        sample[i].analogY = 128;
    }
    // The result is count itself; with a count of 0 or less nothing is written and that count
    // comes back.
    return static_cast<int>(
        traced(console, Call::CtrlPeekBufferPositive, count,
               [&](ArgumentList& a) { a.addPointer(sample).add(count).add(buttons); }));
}

int sceDisplayGetMode(int* mode, int* width, int* height) {
    Console& console = entered();
    *mode = console.display().mode();
    *width = sim::Display::WIDTH;
    *height = sim::Display::HEIGHT;
    // The outputs are not traced; the record shows only that the call was made.
    return static_cast<int>(traced(console, Call::DisplayGetMode, 0, [](ArgumentList&) {}));
}

int sceDisplayGetFrameBuf(void** address, int* bufferWidth, int* pixelFormat, int sync) {
    Console& console = entered();
    *address = console.display().handOutAddress();
    *bufferWidth = console.display().bufferWidth();
    *pixelFormat = console.display().pixelFormat();
    // Traced after the outputs are written, so the record shows what was handed out; sync is only
    // traced.
    return static_cast<int>(traced(console, Call::DisplayGetFrameBuf, 0, [&](ArgumentList& a) {
        a.addPointer(*address).add(*bufferWidth).add(*pixelFormat).add(sync);
    }));
}

int sceDisplayWaitVblankStart(void) {
    Console& console = entered();
    // As with the delay, the record is taken before waiting.
    traced(console, Call::DisplayWaitVblankStart, 0, [](ArgumentList&) {});
    console.waitForVblank();
    return 0;
}

int sceIoOpen(const char* path, int flags, int mode) {
    Console& console = entered();
    // Charged before any check, so a call that fails on an absent stick or an injected fault still
    // costs its time.
    console.chargeFileOperation();
    // An absent stick wins, and then the path's injected fault is not asked for; mode is only
    // traced.
    const auto fault = stickAbsent(console) ? sim::ERROR_NO_DEVICE : console.faults().onOpen(path);
    const int result = fault ? *fault : console.stick().open(path, flags);
    return static_cast<int>(traced(console, Call::IoOpen, result,
                                   [&](ArgumentList& a) { a.add(path).add(flags).add(mode); }));
}

int sceIoRead(int fd, void* buffer, uint32_t size) {
    Console& console = entered();
    console.chargeFileOperation();
    uint32_t allowed = size;
    std::optional<int> fault;
    // The fault is looked up only for a descriptor with an open file, given its path and position;
    // allowed starts at size, and read uses whatever it holds afterwards while the trace shows
    // size.
    if (const auto path = console.stick().openFilePath(fd)) {
        fault = console.faults().onRead(*path, console.stick().filePosition(fd), allowed);
    }
    // Checked after the lookup, so an absent stick overrides any injected fault.
    if (stickAbsent(console)) {
        fault = sim::ERROR_NO_DEVICE;
    }
    const int result = fault ? *fault : console.stick().read(fd, buffer, allowed);
    return static_cast<int>(traced(console, Call::IoRead, result, [&](ArgumentList& a) {
        a.add(fd).addPointer(buffer).add(size);
    }));
}

int64_t sceIoLseek(int fd, int64_t offset, int whence) {
    Console& console = entered();
    console.chargeFileOperation();
    // No injected fault exists for seeking, and the 64-bit result is returned without narrowing.
    const int64_t result =
        stickAbsent(console) ? sim::ERROR_NO_DEVICE : console.stick().seek(fd, offset, whence);
    return traced(console, Call::IoLseek, result,
                  [&](ArgumentList& a) { a.add(fd).add(offset).add(whence); });
}

int sceIoClose(int fd) {
    Console& console = entered();
    console.chargeFileOperation();
    const int result = stickAbsent(console) ? sim::ERROR_NO_DEVICE : console.stick().close(fd);
    return static_cast<int>(
        traced(console, Call::IoClose, result, [&](ArgumentList& a) { a.add(fd); }));
}

int sceIoDopen(const char* path) {
    Console& console = entered();
    console.chargeFileOperation();
    const auto fault =
        stickAbsent(console) ? sim::ERROR_NO_DEVICE : console.faults().onListingOpen(path);
    const int result = fault ? *fault : console.stick().openListing(path);
    return static_cast<int>(
        traced(console, Call::IoDopen, result, [&](ArgumentList& a) { a.add(path); }));
}

int sceIoDread(int fd, IoDirEntry* entry) {
    Console& console = entered();
    console.chargeFileOperation();
    // The fault is decided by how many entries of this listing were already delivered, so it can
    // strike at a given point in the listing.
    const auto fault =
        stickAbsent(console)
            ? sim::ERROR_NO_DEVICE
            : console.faults().onListingRead(console.stick().listingEntriesDelivered(fd));
    const int result = fault ? *fault : console.stick().readListing(fd, *entry);
    return static_cast<int>(traced(console, Call::IoDread, result, [&](ArgumentList& a) {
        // The entry's name is traced only for a positive result, null otherwise.
        a.add(fd).add(result > 0 ? entry->name : nullptr);
    }));
}

int sceIoDclose(int fd) {
    Console& console = entered();
    console.chargeFileOperation();
    const int result =
        stickAbsent(console) ? sim::ERROR_NO_DEVICE : console.stick().closeListing(fd);
    return static_cast<int>(
        traced(console, Call::IoDclose, result, [&](ArgumentList& a) { a.add(fd); }));
}

int sceIoRename(const char* oldPath, const char* newPath) {
    Console& console = entered();
    console.chargeFileOperation();
    // The rename fault is asked for without the paths, so it cannot tell renames apart.
    const auto fault = stickAbsent(console) ? sim::ERROR_NO_DEVICE : console.faults().onRename();
    const int result = fault ? *fault : console.stick().rename(oldPath, newPath);
    return static_cast<int>(traced(console, Call::IoRename, result,
                                   [&](ArgumentList& a) { a.add(oldPath).add(newPath); }));
}

int sceUsbGetState(void) {
    Console& console = entered();
    return static_cast<int>(traced(console, Call::UsbGetState,
                                   console.power().usbStateAt(console.clock().now()),
                                   [](ArgumentList&) {}));
}

int sceKernelPowerLock(int type) {
    Console& console = entered();
    // The result is the power model's; type is only traced.
    return static_cast<int>(traced(console, Call::PowerLock, console.power().lock(),
                                   [&](ArgumentList& a) { a.add(type); }));
}

int sceKernelPowerUnlock(int type) {
    Console& console = entered();
    return static_cast<int>(traced(console, Call::PowerUnlock, console.power().unlock(),
                                   [&](ArgumentList& a) { a.add(type); }));
}

}  // extern "C"
