// The console CPU's data cache, between the CPU and video memory's cached alias: 16 KiB,
// write-back, lines of 64 bytes. A store to a line the cache does not hold first reads the whole
// line from memory; a line reaches memory only when it leaves the cache, whole, with whatever
// it read then. So what the CPU stores reaches the screen late, and a line that lingers can be
// written back over what was drawn into memory after it.
//
// Our facts give the size and the line; the two ways, the least recently used line leaving
// first, are the model's own choice: they decide which line leaves when, not that the screen
// shows stores late.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sim {

class DataCache {
  public:
    static constexpr uint32_t BYTES = 16 * 1024;
    static constexpr uint32_t LINE = 64;
    static constexpr uint32_t WAYS = 2;
    static constexpr uint32_t SETS = BYTES / LINE / WAYS;

    // A cache in front of `memory`, addressed by offsets into it (a multiple of LINE long).
    explicit DataCache(std::span<uint8_t> memory) : memory_(memory) {}

    // The CPU's store or load of `length` bytes at `offset`, all within one line.
    void store(uint32_t offset, const uint8_t* bytes, uint32_t length);
    void load(uint32_t offset, uint8_t* bytes, uint32_t length);

    // Every line leaves the cache, the ones the CPU stored into written back; whether any was.
    bool writeBackAll();
    // The line holding `offset` as the CPU sees it, if the cache holds it.
    const uint8_t* heldLine(uint32_t offset) const;
    // The first byte in [first, end) that the CPU stored and memory does not hold yet.
    std::optional<uint32_t> firstUnwritten(uint32_t first, uint32_t end) const;

  private:
    struct Line {
        uint32_t offset = 0;  // of its first byte
        bool valid = false;
        bool dirty = false;
        uint64_t lastUse = 0;
        std::array<uint8_t, LINE> bytes{};
    };

    // The line holding `offset`, read from memory if the cache does not hold it, in place of
    // its set's least recently used line (written back first when dirty).
    Line& lineFor(uint32_t offset);
    void writeBack(Line& line);

    std::span<uint8_t> memory_;
    std::array<Line, SETS * WAYS> lines_{};
    uint64_t uses_ = 0;
    uint32_t dirtyLines_ = 0;
};

// Copies bytes of video memory without the sanitizers looking: the console's CPU may reach any
// of it, past the end of the framebuffer too, while the PC build's code may not (see
// VideoMemory::limitPcBuildTo).
void copyVideoBytes(uint8_t* to, const uint8_t* from, size_t length);

}  // namespace sim
