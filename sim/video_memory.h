// Video memory as the console has it: 2 MiB at 0x04000000 seen through the CPU's data cache
// (the address games usually report for their framebuffer), and the same memory at 0x44000000
// uncached. The display shows what is in memory, never what still sits in the cache.
//
// The module file's code reaches both addresses through the emulated CPU's memory map
// (sim/guest/memory). The PC build reaches them at the same addresses of the PC program's own
// memory, where the system lets them be mapped there: the uncached address is the memory itself;
// the cached one is the CPU's view of it, write-protected until the PC build's first store into a
// page, and what the PC build stored there goes through the same cache at the next display call.
// The module asks for the framebuffer before every row and character it draws, so the rows go
// through the cache in their order; within one, its halfwords go in address order, which leaves
// the cache as the emulated CPU's stores leave it while no two of its lines share a set. The PC
// build's stores are told by what they leave in the page, set apart beforehand by a pattern, so
// that a row drawn again with the same pixels still goes through the cache; a store of exactly
// that pattern's difference would not be told. The PC build's loads there are not modelled:
// they may read the pattern (the module never loads from a framebuffer; the module file is held to
// it by a test). Where the addresses cannot be had, the PC build is given the memory's own address,
// outside video memory, and its stores reach memory at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "data_cache.h"

namespace sim {

class VideoMemory {
  public:
    static constexpr uint32_t CACHED = 0x04000000;
    static constexpr uint32_t UNCACHED = 0x44000000;
    static constexpr uint32_t BYTES = 2 * 1024 * 1024;

    VideoMemory();
    ~VideoMemory();
    VideoMemory(const VideoMemory&) = delete;
    VideoMemory& operator=(const VideoMemory&) = delete;

    // What the display shows.
    std::span<uint8_t> memory() { return {memory_, BYTES}; }
    std::span<const uint8_t> memory() const { return {memory_, BYTES}; }

    // The emulated CPU's stores and loads of 1 to 4 bytes, by offset into video memory.
    void cachedStore(uint32_t offset, uint32_t value, unsigned size);
    uint32_t cachedLoad(uint32_t offset, unsigned size);
    void uncachedStore(uint32_t offset, uint32_t value, unsigned size);
    uint32_t uncachedLoad(uint32_t offset, unsigned size) const;

    // Whether the PC build reaches video memory at the console's own addresses.
    bool atConsoleAddresses() const { return cpuView_ != nullptr; }
    // What the PC build is given for `offset` seen through the cache or uncached.
    void* pcAddress(uint32_t offset, bool cached) const;
    // Takes what the PC build stored through the cached address since the last call through
    // the cache, a page after another and within each in address order.
    void catchUp();
    // The PC build's code may reach video memory only below `bytes` (the framebuffer): past it
    // the sanitizers report it. The console's CPU reaches all of it.
    void limitPcBuildTo(size_t bytes);

    // What the game does between two frames with the CPU: enough other memory passes through
    // the cache that every line leaves it, the ones stored into written back. Whether memory
    // changed.
    bool gameWorkPassesThroughCache();
    // The first byte in [first, end) that the CPU stored and memory does not hold yet, and what
    // the CPU sees there.
    std::optional<uint32_t> firstUnwritten(uint32_t first, uint32_t end) const;
    uint8_t seenByCpu(uint32_t offset) const;

    // The PC build's first store into a write-protected page of the cached address: the page is
    // opened for stores and its content remembered. False when `offset` is not such a page.
    bool openPageForPcStores(size_t offset);

  private:
    // The page as the CPU sees it now: memory, with the lines the cache holds.
    void refreshCpuView(size_t page);

    struct Mapping {
        uint8_t* memory = nullptr;   // at UNCACHED where the console's addresses could be had
        uint8_t* cpuView = nullptr;  // at CACHED, then; null elsewhere
    };
    static Mapping map();
    // Stores the bytes of an open page that differ from what it held when it was opened
    // through the cache, and closes it again.
    void takeStores(size_t page);

    Mapping mapping_;
    uint8_t* memory_;
    uint8_t* cpuView_;
    size_t pageBytes_;
    std::vector<uint8_t> pageOpen_;                // per page of the CPU's view
    std::unique_ptr<uint8_t[]> viewBeforeStores_;  // each open page as it was when opened
    std::vector<size_t> openPages_;                // in the order they were opened
    DataCache cache_;
};

// As much of the PC's memory as video memory has, anywhere, readable and writable; none when the
// PC has none. For the display's buffer outside video memory.
uint8_t* reserveVideoSizedMemory();
void releaseVideoSizedMemory(uint8_t* memory);

}  // namespace sim
