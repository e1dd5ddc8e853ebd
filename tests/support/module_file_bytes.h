// The shipped module file as bytes, read with a few lines of ELF of its own so that tests can
// find a section, a relocation or a record, and break exactly that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module_runs.h"

namespace testing_support {

// Little-endian 32-bit read at `offset`, with no bounds check of its own.
inline uint32_t wordAt(const std::vector<uint8_t>& bytes, uint64_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// A private copy of the module file that tests read and edit in place. The section table is read
// once, in the constructor, so later edits to section headers are not seen by section() or
// relocations(), while edits to relocation entries are, since those words are read again on each
// call.
class ModuleFileBytes {
  public:
    struct Section {
        std::string name;
        uint32_t type = 0;
        uint32_t address = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
    };

    // The whole shipped file is read each time one of these is made, so every instance starts
    // unedited.
    ModuleFileBytes() : bytes(moduleFileBytes()) { readSections(); }

    std::vector<uint8_t> bytes;

    uint32_t word(uint64_t offset) const { return wordAt(bytes, offset); }
    void setWord(uint64_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    void setHalf(uint64_t offset, uint16_t value) {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    }

    // The ELF32 header's program header offset; the segment accessors below use the first program
    // header only.
    uint32_t programHeader() const { return word(28); }
    // Fields at +4 and +20 of that program header: the segment's file offset and its size in
    // memory.
    uint32_t segmentOffset() const { return word(programHeader() + 4); }
    uint32_t segmentMemorySize() const { return word(programHeader() + 20); }
    // A word of the segment as linked, by its offset in the segment.
    uint32_t segmentWord(uint32_t offset) const { return word(segmentOffset() + offset); }

    // The first section with exactly this name; a missing name throws std::runtime_error.
    const Section& section(std::string_view name) const {
        for (const Section& s : sections_) {
            if (s.name == name) {
                return s;
            }
        }
        throw std::runtime_error("the module file has no section " + std::string(name));
    }

    // Every relocation in file order: (offset in the segment, type).
    std::vector<std::pair<uint32_t, uint32_t>> relocations() const {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const uint64_t at : relocationOffsets()) {
            found.emplace_back(word(at), word(at + 4) & 0xFF);
        }
        return found;
    }
    // The file offset of relocation `index`.
    uint64_t relocationAt(size_t index) const { return relocationOffsets().at(index); }
    // Keeps the upper 24 bits of the entry's second word and ORs `type` in, so `type` should fit
    // in 8 bits.
    void setRelocationType(size_t index, uint32_t type) {
        const uint64_t at = relocationAt(index);
        setWord(at + 4, (word(at + 4) & ~0xFFu) | type);
    }
    // An index in relocations() order, usable with relocationAt() and setRelocationType(); throws
    // when no entry has that type.
    size_t firstRelocationOfType(uint32_t type) const {
        const auto all = relocations();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].second == type) {
                return i;
            }
        }
        throw std::runtime_error("no relocation of type " + std::to_string(type));
    }

    // The first occurrence of a word or a text in the file, found or replaced.
    uint64_t offsetOfWord(uint32_t value) const {
        // Only offsets that are multiples of four are tried, so a word that straddles an alignment
        // boundary is not found.
        for (uint64_t at = 0; at + 4 <= bytes.size(); at += 4) {
            if (word(at) == value) {
                return at;
            }
        }
        throw std::runtime_error("no such word in the module file");
    }
    void replaceWord(uint32_t from, uint32_t to) { setWord(offsetOfWord(from), to); }
    // The file's length never changes: `to` overwrites bytes from the start of the match, so a
    // shorter `to` leaves the tail of `from` in place.
    void replaceString(std::string_view from, std::string_view to) {
        const auto found = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        if (found == bytes.end()) {
            throw std::runtime_error("no such text in the module file");
        }
        std::copy(to.begin(), to.end(), found);
    }

  private:
    // ELF32 header fields: section table offset at 32, section count at 48, name-table index at
    // 50; each 40-byte section header gives name offset, type, address, file offset and size at 0,
    // 4, 12, 16 and 20.
    void readSections() {
        const uint32_t table = word(32);
        const uint32_t count = static_cast<uint32_t>(bytes[48] | bytes[49] << 8);
        const uint32_t namesIndex = static_cast<uint32_t>(bytes[50] | bytes[51] << 8);
        // The file offset of the section-name strings, taken from the name table's own header.
        const uint32_t names = word(table + namesIndex * 40 + 16);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = table + i * 40;
            Section s;
            s.name = reinterpret_cast<const char*>(bytes.data() + names + word(at));
            s.type = word(at + 4);
            s.address = word(at + 12);
            s.offset = word(at + 16);
            s.size = word(at + 20);
            sections_.push_back(s);
        }
    }

    std::vector<uint64_t> relocationOffsets() const {
        std::vector<uint64_t> offsets;
        for (const Section& s : sections_) {
            // Only sections of type 0x700000A0 are read as relocation tables.
            if (s.type == 0x700000A0) {
                // A trailing part of fewer than 8 bytes is not an entry; the 64-bit sum keeps
                // offset plus size from wrapping.
                for (uint64_t at = s.offset; at + 8 <= uint64_t{s.offset} + s.size; at += 8) {
                    offsets.push_back(at);
                }
            }
        }
        return offsets;
    }

    std::vector<Section> sections_;
};

}  // namespace testing_support
