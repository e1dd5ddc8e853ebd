/*
 * Builds the guest memory map out of host buffers and keeps every CPU's view of it the same. add
 * and addStack allocate zeroed, page-aligned buffers owned by buffers_ and record a Region. map
 * installs each new Region into every CPU registered by mapInto, and mapInto installs all earlier
 * Regions into a later CPU, so memory and CPUs may be added in either order. The display's blocks
 * are mapped as MMIO whose callbacks forward loads and stores to the Display, count them and
 * report stores to the observer. host, guestAddress and string translate between guest addresses
 * and host pointers by a linear search of the regions.
 */
#include "guest/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display.h"
#include "guest/words.h"

namespace sim::guest {

namespace {

// Every stack is filled with this word; stackHighWater treats any word still equal to it as never
// written.
constexpr uint32_t STACK_PATTERN = 0x5A5AA5A5;
// The zero must fall within this many bytes, so string() returns at most one byte fewer.
constexpr size_t MAX_GUEST_STRING = 4096;

}  // namespace

uint8_t* GuestMemory::allocate(uint32_t size) {
    // aligned_alloc needs a size that is a multiple of the alignment; add passes a page-rounded
    // size, so its calls meet that.
    auto* host = static_cast<uint8_t*>(std::aligned_alloc(PAGE, size));
    if (host == nullptr) {
        std::fprintf(stderr, "simulated console: out of memory for guest memory\n");
        std::abort();
    }
    std::memset(host, 0, size);
    buffers_.emplace_back(host);
    return host;
}

uint8_t* GuestMemory::add(uint32_t base, uint32_t size, std::string name) {
    // The CPU maps whole pages: those the block touches.
    const uint32_t first = base / PAGE * PAGE;
    const uint32_t pages = roundUp(uint64_t{base - first} + size, PAGE);
    uint8_t* host = allocate(pages);
    map({first, pages, host, std::move(name), std::nullopt});
    return host + (base - first);
}

void GuestMemory::addDisplayMemory(Display& display, GuestObserver& observer) {
    display_ = &display;
    videoObserver_ = &observer;
    const struct {
        uint32_t base;
        DisplayView view;
        uint8_t* host;
        const char* name;
    } blocks[] = {
        {VideoMemory::CACHED, DisplayView::Cached, display.videoMemory().memory().data(),
         "video memory"},
        {VideoMemory::UNCACHED, DisplayView::Uncached, display.videoMemory().memory().data(),
         "video memory, uncached"},
        {Display::MAIN_MEMORY_FRAMEBUFFER, DisplayView::OutsideVideoMemory,
         display.mainMemory().data(), "framebuffer outside video memory"},
    };
    // Each DisplayAccess sits in its own heap block, so the pointer given to the engine as
    // callback data stays valid as displayAccesses_ grows. The cached and uncached views share one
    // host buffer.
    for (const auto& block : blocks) {
        displayAccesses_.push_back(
            std::make_unique<DisplayAccess>(DisplayAccess{this, block.view}));
        map({block.base, VideoMemory::BYTES, block.host, block.name, block.view});
    }
}

void GuestMemory::map(const Region& region) {
    // Recorded first, so a CPU made later gets this region through mapInto; the CPUs that already
    // exist get it here.
    regions_.push_back(region);
    for (uc_engine* cpu : cpus_) {
        mapRegion(cpu, regions_.back());
    }
}

void GuestMemory::mapInto(uc_engine* cpu) {
    for (const Region& region : regions_) {
        mapRegion(cpu, region);
    }
    cpus_.push_back(cpu);
}

void GuestMemory::mapRegion(uc_engine* cpu, const Region& region) {
    if (region.display) {
        void* access = nullptr;
        // addDisplayMemory adds each view once and pushes its access before mapping it, so this
        // search finds exactly one.
        for (const auto& candidate : displayAccesses_) {
            if (candidate->view == *region.display) {
                access = candidate.get();
            }
        }
        uc_mmio_map(cpu, region.base, region.size, &readDisplay, access, &writeDisplay, access);
    } else {
        // Plain regions are mapped straight onto the host buffer, so the guest's loads and stores
        // reach it without a callback.
        uc_mem_map_ptr(cpu, region.base, region.size, UC_PROT_ALL, region.host);
    }
}

// The CPU's loads and stores are of at most a word.
uint64_t GuestMemory::readDisplay(uc_engine*, uint64_t offset, unsigned size, void* data) {
    const auto& access = *static_cast<DisplayAccess*>(data);
    GuestMemory& self = *access.memory;
    ++self.videoReads_;
    const auto at = static_cast<uint32_t>(offset);
    // Clamping keeps the 4-byte buffers below in bounds.
    size = std::min(size, 4u);
    switch (access.view) {
        case DisplayView::Cached:
            return self.display_->videoMemory().cachedLoad(at, size);
        case DisplayView::Uncached:
            return self.display_->videoMemory().uncachedLoad(at, size);
        default: {
            // Bytes past `size` stay zero, so they are clear in the returned value.
            uint8_t bytes[4] = {};
            copyVideoBytes(bytes, self.display_->mainMemory().data() + at, size);
            uint32_t value;
            std::memcpy(&value, bytes, 4);
            return value;
        }
    }
}

void GuestMemory::writeDisplay(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                               void* data) {
    const auto& access = *static_cast<DisplayAccess*>(data);
    GuestMemory& self = *access.memory;
    ++self.videoWrites_;
    const auto at = static_cast<uint32_t>(offset);
    const auto word = static_cast<uint32_t>(value);
    size = std::min(size, 4u);
    switch (access.view) {
        case DisplayView::Cached:
            self.display_->videoMemory().cachedStore(at, word, size);
            break;
        case DisplayView::Uncached:
            self.display_->videoMemory().uncachedStore(at, word, size);
            break;
        default: {
            uint8_t bytes[4];
            std::memcpy(bytes, &word, 4);
            copyVideoBytes(self.display_->mainMemory().data() + at, bytes, size);
            break;
        }
    }
    // The observer hears of each store, whichever view made it, with the offset into that view's
    // block and the clamped size.
    self.videoObserver_->videoWritten(at, size);
}

uint32_t GuestMemory::addStack(uint32_t bytes, const std::string& owner) {
    // At least 256 bytes, rounded up to whole pages. Each stack starts one page above the end of
    // the last, and nothing maps that page, so it becomes the guard. With nextStack_ at N, a
    // 100-byte request gets size PAGE and base N + PAGE, and nextStack_ moves to N + 2*PAGE.
    const uint32_t size = roundUp(std::max<uint32_t>(bytes, 256), PAGE);
    const uint32_t base = nextStack_ + PAGE;
    nextStack_ = base + size;
    uint8_t* memory = add(base, size, owner + " stack");
    stacks_.push_back({owner, base, size});
    // The fill replaces add's zeroing; size is a page multiple, so whole words cover it.
    for (uint32_t i = 0; i < size; i += 4) {
        std::memcpy(memory + i, &STACK_PATTERN, 4);
    }
    return base;
}

const Region* GuestMemory::regionOf(uint32_t address, uint32_t length) const {
    for (const Region& region : regions_) {
        // Written as differences from region.base, so base + size is never computed and cannot
        // overflow; the region must hold all `length` bytes.
        if (address >= region.base && address - region.base <= region.size &&
            length <= region.size - (address - region.base)) {
            return &region;
        }
    }
    return nullptr;
}

uint8_t* GuestMemory::host(uint32_t address, uint32_t length) const {
    const Region* region = regionOf(address, length);
    return region ? region->host + (address - region->base) : nullptr;
}

std::optional<uint32_t> GuestMemory::guestAddress(const void* pointer) const {
    const auto* p = static_cast<const uint8_t*>(pointer);
    for (const Region& region : regions_) {
        // Regions that share a host buffer, the two video memory views, resolve to the one mapped
        // first.
        if (p >= region.host && p < region.host + region.size) {
            return region.base + static_cast<uint32_t>(p - region.host);
        }
    }
    return std::nullopt;
}

std::optional<std::string> GuestMemory::string(uint32_t address) const {
    const Region* region = regionOf(address, 1);
    if (region == nullptr) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(region->host + (address - region->base));
    // The search stops at the region's end or at MAX_GUEST_STRING, whichever comes first; if no
    // zero lies in that room, the result is none rather than a cut string.
    const size_t room = std::min<size_t>(MAX_GUEST_STRING, region->size - (address - region->base));
    const size_t length = strnlen(text, room);
    if (length == room) {
        return std::nullopt;
    }
    return std::string(text, length);
}

const Stack* GuestMemory::stackGuardedAt(uint32_t address) const {
    const Stack* found = nullptr;
    for (const Stack& stack : stacks_) {
        // The guard is the single page just below base. Stacks are a page apart, so guard pages
        // never overlap and at most one stack matches.
        if (address < stack.base && address >= stack.base - PAGE) {
            found = &stack;
        }
    }
    return found;
}

uint32_t GuestMemory::stackHighWater(uint32_t base, uint32_t size) const {
    // Stacks grow down, so the words still holding the pattern lie at the bottom; counting them
    // upward from base and subtracting gives the bytes used from the top. The stack must be
    // mapped, since host returns null otherwise.
    const uint8_t* stack = host(base, size);
    uint32_t untouched = 0;
    while (untouched < size && std::memcmp(stack + untouched, &STACK_PATTERN, 4) == 0) {
        untouched += 4;
    }
    return size - untouched;
}

}  // namespace sim::guest
