/*
 * Models a two-way set-associative write-back cache over a span of video memory. store and load
 * both go through lineFor, which finds the line in its set or takes over the least recently used
 * way, writing that way back when dirty and refilling it from memory. dirtyLines_ counts dirty
 * lines, so writeBackAll can report whether any was written and firstUnwritten can stop early.
 * heldLine and firstUnwritten only read.
 */
#include "data_cache.h"

namespace sim {

// A plain loop through a volatile pointer: a call of memcpy would be checked by the sanitizers
// even here, and the compiler would otherwise make this loop into one.
__attribute__((no_sanitize("address"))) void copyVideoBytes(uint8_t* to, const uint8_t* from,
                                                            size_t length) {
    volatile uint8_t* out = to;
    for (size_t i = 0; i < length; ++i) {
        out[i] = from[i];
    }
}

namespace {

__attribute__((no_sanitize("address"))) bool sameBytes(const uint8_t* a, const uint8_t* b,
                                                       size_t length) {
    const volatile uint8_t* left = a;
    for (size_t i = 0; i < length; ++i) {
        if (left[i] != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

DataCache::Line& DataCache::lineFor(uint32_t offset) {
    // With 128 sets, offset 200 falls in the line at 192, set 3, and offset 8392 in the line at
    // 8384, also set 3, so the two compete for that set's two ways.
    const uint32_t lineOffset = offset / LINE * LINE;
    const uint32_t set = lineOffset / LINE % SETS;
    Line* ways = &lines_[set * WAYS];
    Line* victim = &ways[0];
    for (uint32_t way = 0; way < WAYS; ++way) {
        Line& line = ways[way];
        if (line.valid && line.offset == lineOffset) {
            line.lastUse = ++uses_;
            return line;
        }
        // An empty way is taken before any valid one; among valid ways the one with the smaller
        // lastUse leaves.
        if (!line.valid || (victim->valid && line.lastUse < victim->lastUse)) {
            victim = &line;
        }
    }
    writeBack(*victim);
    victim->offset = lineOffset;
    victim->valid = true;
    victim->lastUse = ++uses_;
    copyVideoBytes(victim->bytes.data(), memory_.data() + lineOffset, LINE);
    return *victim;
}

void DataCache::writeBack(Line& line) {
    if (line.valid && line.dirty) {
        copyVideoBytes(memory_.data() + line.offset, line.bytes.data(), LINE);
        line.dirty = false;
        --dirtyLines_;
    }
}

void DataCache::store(uint32_t offset, const uint8_t* bytes, uint32_t length) {
    Line& line = lineFor(offset);
    // The copy is not bounded here, so offset plus length must stay inside the line.
    copyVideoBytes(line.bytes.data() + (offset - line.offset), bytes, length);
    if (!line.dirty) {
        line.dirty = true;
        ++dirtyLines_;
    }
}

void DataCache::load(uint32_t offset, uint8_t* bytes, uint32_t length) {
    const Line& line = lineFor(offset);
    copyVideoBytes(bytes, line.bytes.data() + (offset - line.offset), length);
}

bool DataCache::writeBackAll() {
    // Read before the loop, since writeBack brings dirtyLines_ down to zero.
    const bool any = dirtyLines_ != 0;
    for (Line& line : lines_) {
        writeBack(line);
        line.valid = false;
    }
    return any;
}

const uint8_t* DataCache::heldLine(uint32_t offset) const {
    const uint32_t lineOffset = offset / LINE * LINE;
    const uint32_t set = lineOffset / LINE % SETS;
    for (uint32_t way = 0; way < WAYS; ++way) {
        const Line& line = lines_[set * WAYS + way];
        if (line.valid && line.offset == lineOffset) {
            return line.bytes.data();
        }
    }
    return nullptr;
}

std::optional<uint32_t> DataCache::firstUnwritten(uint32_t first, uint32_t end) const {
    if (dirtyLines_ == 0) {
        return std::nullopt;
    }
    std::optional<uint32_t> found;
    for (const Line& line : lines_) {
        if (!line.dirty || line.offset + LINE <= first || line.offset >= end ||
            sameBytes(line.bytes.data(), memory_.data() + line.offset, LINE)) {
            continue;
        }
        for (uint32_t i = 0; i < LINE; ++i) {
            const uint32_t at = line.offset + i;
            if (at >= first && at < end && line.bytes[i] != memory_[at] &&
                (!found || at < *found)) {
                found = at;
                break;
            }
        }
    }
    return found;
}

}  // namespace sim
