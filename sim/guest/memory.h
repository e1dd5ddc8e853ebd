// The emulated console's memory map: the module's own memory, the return trap, the threads'
// stacks, each a block of PC memory mapped into every emulated CPU, and the display's memory:
// video memory at its cached address, through the CPU's data cache, and at its uncached one
// (sim/video_memory.h), and the framebuffer that may lie outside it. What the module's code
// reaches and what a system call is given are both looked up here.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guest/observer.h"
#include "guest_module.h"

namespace sim {
class Display;
}

namespace sim::guest {

// How the module's code reaches a block of the display's memory.
enum class DisplayView { Cached, Uncached, OutsideVideoMemory };

// A block of guest memory and where it lies on the PC.
struct Region {
    uint32_t base;
    uint32_t size;
    uint8_t* host;
    std::string name;
    // The display's memory, reached through callbacks rather than as plain memory: the cached
    // view must go through the cache, and the emulated CPU's plain stores take a slow path in
    // this version of the engine (a page lookup with an allocation for every store), while the
    // framebuffer takes most of the module's stores.
    std::optional<DisplayView> display;
};

// A thread's stack, above its guard page.
struct Stack {
    std::string owner;
    uint32_t base;
    uint32_t size;
};

class GuestMemory {
  public:
    GuestMemory() = default;
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    // A block of zeroed memory at `base`, mapped into every CPU, those that exist and those made
    // later, with the rest of the pages it touches.
    uint8_t* add(uint32_t base, uint32_t size, std::string name);
    // The display's memory, whose stores the module's code makes are told to `observer`.
    void addDisplayMemory(Display& display, GuestObserver& observer);
    // A thread's stack, above an unmapped guard page, filled with a pattern so that its
    // high-water mark can be read later. Returns its lowest address.
    uint32_t addStack(uint32_t bytes, const std::string& owner);

    // Maps every block into a new CPU, and from now on each block added.
    void mapInto(uc_engine* cpu);

    // Where `length` bytes at guest `address` lie on the PC; null when they are not all mapped.
    uint8_t* host(uint32_t address, uint32_t length) const;
    // The guest address of a PC pointer into guest memory.
    std::optional<uint32_t> guestAddress(const void* pointer) const;
    // The zero-ended text at `address`; none when it is unmapped or runs on too long.
    std::optional<std::string> string(uint32_t address) const;
    // The stack whose guard page holds `address`, if any.
    const Stack* stackGuardedAt(uint32_t address) const;
    // How many bytes from the top of the stack at `base` were ever written.
    uint32_t stackHighWater(uint32_t base, uint32_t size) const;

    // How often the module's code loaded from and stored to the video memory.
    uint64_t videoReads() const { return videoReads_; }
    uint64_t videoWrites() const { return videoWrites_; }

  private:
    struct AlignedFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    uint8_t* allocate(uint32_t size);
    void map(const Region& region);
    void mapRegion(uc_engine* cpu, const Region& region);
    const Region* regionOf(uint32_t address, uint32_t length) const;
    struct DisplayAccess {
        GuestMemory* memory;
        DisplayView view;
    };
    static uint64_t readDisplay(uc_engine*, uint64_t offset, unsigned size, void* data);
    static void writeDisplay(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                             void* data);

    std::vector<Region> regions_;
    std::vector<std::unique_ptr<uint8_t, AlignedFree>> buffers_;
    std::vector<uc_engine*> cpus_;
    std::vector<Stack> stacks_;
    uint32_t nextStack_ = GUEST_STACKS;
    Display* display_ = nullptr;
    GuestObserver* videoObserver_ = nullptr;
    std::vector<std::unique_ptr<DisplayAccess>> displayAccesses_;
    uint64_t videoReads_ = 0;
    uint64_t videoWrites_ = 0;
};

}  // namespace sim::guest
