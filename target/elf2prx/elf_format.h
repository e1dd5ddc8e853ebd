// Reading and writing the little-endian ELF32 fields the module file is made of.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace prx {

// The converter's only error type; main catches it and prints its message.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Assembles `width` bytes, least significant first. It throws when the field runs past the end or
// when offset plus width wraps around. For example, the bytes A0 FF at offset 16 read as 0xFFA0.
inline uint32_t readLe(std::span<const uint8_t> bytes, size_t offset, size_t width) {
    if (offset + width > bytes.size() || offset + width < offset) {
        throw FormatError("field at offset " + std::to_string(offset) +
                          " lies past the end of the file");
    }
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}
inline uint32_t read32(std::span<const uint8_t> bytes, size_t offset) {
    return readLe(bytes, offset, 4);
}
inline uint16_t read16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>(readLe(bytes, offset, 2));
}

// Stores the low `width` bytes of `value`, least significant first, and drops any higher bits; a
// field past the end throws.
inline void writeLe(std::span<uint8_t> bytes, size_t offset, uint32_t value, size_t width) {
    if (offset + width > bytes.size()) {
        throw FormatError("write at offset " + std::to_string(offset) +
                          " lies past the end of the file");
    }
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline void write32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    writeLe(bytes, offset, value, 4);
}
inline void write16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
    writeLe(bytes, offset, value, 2);
}

// ELF32 constants used here.
constexpr uint16_t ET_EXEC = 2;
// The e_type that convertToPrx writes at offset 16.
constexpr uint16_t ET_PSP_PRX = 0xFFA0;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_REL = 9;
// The section type that convertToPrx gives every SHT_REL section once its entries are rewritten.
constexpr uint32_t SHT_PSP_REL = 0x700000A0;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint16_t SHN_UNDEF = 0;
// Section index of absolute symbols; relocations against these, like those against undefined
// symbols, are dropped.
constexpr uint16_t SHN_ABS = 0xFFF1;

constexpr uint32_t R_MIPS_NONE = 0;
constexpr uint32_t R_MIPS_16 = 1;
constexpr uint32_t R_MIPS_32 = 2;
constexpr uint32_t R_MIPS_26 = 4;
constexpr uint32_t R_MIPS_HI16 = 5;
constexpr uint32_t R_MIPS_LO16 = 6;
// PC-relative, so it is dropped rather than kept.
constexpr uint32_t R_MIPS_PC16 = 10;

// Fields in header order, read from offsets 16 through 50 by readElfHeader.
struct ElfHeader {
    uint16_t type;
    uint16_t machine;
    uint32_t entry;
    uint32_t programHeaderOffset;
    uint32_t sectionHeaderOffset;
    uint16_t programHeaderSize;
    uint16_t programHeaderCount;
    uint16_t sectionHeaderSize;
    uint16_t sectionHeaderCount;
    uint16_t sectionNamesIndex;
};

// headerOffset lets convertToPrx rewrite the type and size of a relocation section in place.
struct SectionHeader {
    size_t headerOffset;  // where this header stands in the file
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t address;
    uint32_t offset;
    uint32_t size;
    uint32_t link;
    uint32_t info;
    uint32_t entrySize;
};

// Checks the identification bytes (ELF, 32-bit, little-endian, MIPS) and reads the header.
ElfHeader readElfHeader(std::span<const uint8_t> file);
// Names come from the section at sectionNamesIndex; when that index is out of range, the names
// stay empty.
std::vector<SectionHeader> readSectionHeaders(std::span<const uint8_t> file,
                                              const ElfHeader& header);

}  // namespace prx
