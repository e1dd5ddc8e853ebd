// The converter on small hand-made ELF files: what it keeps, what it drops, what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "elf2prx.h"

namespace {

using prx::FormatError;

// One relocation as the test writes it, packed below into an ELF32 r_offset and r_info word.
struct Rel {
    uint32_t offset;
    uint32_t type;
    uint32_t symbol;  // 1: defined in .text, 2: undefined, 3: absolute
};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A linked module in miniature: .text, the module information record, one relocation section,
// a symbol table with a defined, an undefined and an absolute symbol.
std::vector<uint8_t> miniModule(const std::vector<Rel>& relocations, uint16_t attributes = 0x1000,
                                int segments = 1) {
    // Section name string table; sizeof keeps the literal's trailing zero, 65 bytes in all, and
    // the header name fields 1, 7, 29, 39, 47, 55 are the offsets of each name in it.
    static constexpr char SECTION_NAMES[] =
        "\0.text\0.rodata.sceModuleInfo\0.rel.text\0.symtab\0.strtab\0.shstrtab";
    const std::string names(SECTION_NAMES, sizeof SECTION_NAMES);
    // Fixed file offsets; the symbol and string tables follow the relocations. With none, symAt is
    // 0x180, strAt 0x1C0 and namesAt 0x1D0, and 0x1D0 + 65 rounds up to headersAt 0x214.
    const size_t textAt = 0x100, infoAt = 0x140, relAt = 0x180;
    const size_t symAt = relAt + relocations.size() * 8;
    const size_t strAt = symAt + 4 * 16, namesAt = strAt + 16,
                 headersAt = (namesAt + names.size() + 3) & ~size_t{3};
    std::vector<uint8_t> elf(headersAt + 7 * 40, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    // Standard ELF32 header fields: type 2 (executable), machine 8 (MIPS), program headers at 52,
    // section headers at headersAt, seven of 40 bytes, names in section 6.
    put16(elf, 16, 2);
    put16(elf, 18, 8);
    put32(elf, 28, 52);
    put32(elf, 32, static_cast<uint32_t>(headersAt));
    put16(elf, 42, 32);
    put16(elf, 44, static_cast<uint32_t>(segments));
    put16(elf, 46, 40);
    put16(elf, 48, 7);
    put16(elf, 50, 6);
    // Every segment is loadable and points at the same file offset; a count above one exists only
    // to be refused.
    for (int s = 0; s < segments; ++s) {
        put32(elf, 52 + 32 * s, 1);
        put32(elf, 52 + 32 * s + 4, static_cast<uint32_t>(textAt));
        put32(elf, 52 + 32 * s + 8, s * 0x1000);
    }
    // The attributes are the first halfword of the module information record.
    put16(elf, infoAt, attributes);
    for (size_t i = 0; i < relocations.size(); ++i) {
        put32(elf, relAt + i * 8, relocations[i].offset);
        // r_info is the symbol index shifted left by eight, OR'd with the relocation type.
        put32(elf, relAt + i * 8 + 4, relocations[i].symbol << 8 | relocations[i].type);
    }
    // Symbols: 0 null, 1 "f" in .text, 2 "u" undefined, 3 "a" absolute.
    const std::string symbolNames("\0f\0u\0a\0", 7);
    std::copy(symbolNames.begin(), symbolNames.end(), elf.begin() + static_cast<long>(strAt));
    // Symbol records are 16 bytes: name offset at 0, section index at 14. Symbol 1 names "f" in
    // section 1, symbol 2 "u" with section 0, symbol 3 "a" with 0xFFF1, the absolute index.
    put32(elf, symAt + 16, 1);
    put16(elf, symAt + 16 + 14, 1);
    put32(elf, symAt + 32, 3);
    put32(elf, symAt + 48, 5);
    put16(elf, symAt + 48 + 14, 0xFFF1);
    std::copy(names.begin(), names.end(), elf.begin() + static_cast<long>(namesAt));
    struct Header {
        uint32_t name, type, flags, address, offset, size, link, info;
    };
    // Section 3 is the relocation section, linked to the symbol table (4) and applying to .text
    // (1); the symbol table is linked to the string table (5).
    const Header headers[7] = {
        {},
        {1, 1, 6, 0, static_cast<uint32_t>(textAt), 0x40, 0, 0},
        {7, 1, 2, 0x40, static_cast<uint32_t>(infoAt), 52, 0, 0},
        {29, 9, 0x40, 0, static_cast<uint32_t>(relAt),
         static_cast<uint32_t>(relocations.size() * 8), 4, 1},
        {39, 2, 0, 0, static_cast<uint32_t>(symAt), 64, 5, 1},
        {47, 3, 0, 0, static_cast<uint32_t>(strAt), 7, 0, 0},
        {55, 3, 0, 0, static_cast<uint32_t>(namesAt), static_cast<uint32_t>(names.size()), 0, 0},
    };
    for (int i = 0; i < 7; ++i) {
        const size_t at = headersAt + 40 * i;
        const Header& h = headers[i];
        for (const auto& [field, value] : {std::pair{0, h.name},
                                           {4, h.type},
                                           {8, h.flags},
                                           {12, h.address},
                                           {16, h.offset},
                                           {20, h.size},
                                           {24, h.link},
                                           {28, h.info}}) {
            put32(elf, at + field, value);
        }
    }
    // The relocation section's entry size of eight bytes sits in the one header word the loop
    // above does not write.
    put32(elf, headersAt + 3 * 40 + 36, 8);
    return elf;
}

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Reads the relocation section through the fourth section header, the position it had in the
// input, and returns each record's offset and whole info word.
std::vector<std::pair<uint32_t, uint32_t>> relocationsOf(const std::vector<uint8_t>& prx) {
    const size_t relHeader = get32(prx, 32) + 3 * 40;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t at = get32(prx, relHeader + 16);
         at < get32(prx, relHeader + 16) + get32(prx, relHeader + 20); at += 8) {
        entries.emplace_back(get32(prx, at), get32(prx, at + 4));
    }
    return entries;
}

TEST(Elf2Prx, MarksTheFileAndPointsTheSegmentAtTheModuleInformation) {
    for (const auto& [attributes, expectedPaddr] :
         {std::pair{0x1000, 0x80000140u}, {0x0000, 0x00000140u}}) {
        const auto prx = prx::convertToPrx(miniModule({}, static_cast<uint16_t>(attributes)));
        // Output e_type must be 0xFFA0 whatever the input said. The first program header's
        // physical address must be the module information's file offset 0x140, with the top bit
        // only when the attributes are 0x1000.
        EXPECT_EQ(prx[16] | prx[17] << 8, 0xFFA0);
        EXPECT_EQ(get32(prx, 52 + 12), expectedPaddr) << "attributes " << attributes;
    }
}

TEST(Elf2Prx, KeepsTheModulesOwnRelocationsInTheConsolesForm) {
    const auto prx = prx::convertToPrx(miniModule({
        {0x00, 4, 1},   // jump inside the module: kept
        {0x04, 4, 2},   // call of an undefined symbol: nothing to do at load time
        {0x08, 5, 1},   // HI16 ...
        {0x0C, 6, 1},   // ... and its LO16
        {0x10, 2, 3},   // absolute: dropped
        {0x14, 10, 1},  // PC-relative: dropped
        {0x18, 2, 1},
        {0x1C, 0, 0},
    }));
    const size_t relHeader = get32(prx, 32) + 3 * 40;
    // The relocation section's type must become 0x700000A0.
    EXPECT_EQ(get32(prx, relHeader + 4), 0x700000A0u);
    // The undefined, absolute and PC-relative records vanish; the others keep their offset and
    // type, with the symbol index cleared from the info word.
    EXPECT_EQ(relocationsOf(prx), (std::vector<std::pair<uint32_t, uint32_t>>{
                                      {0x00, 4}, {0x08, 5}, {0x0C, 6}, {0x18, 2}, {0x1C, 0}}));
}

TEST(Elf2Prx, RefusesWhatTheConsoleCannotLoad) {
    // Each case pairs an input with a phrase the error message must contain: no ELF magic, type 7,
    // an HI16 followed by something other than its LO16, an HI16 last with nothing after it, and
    // two segments.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {std::vector<uint8_t>(100, 0), "not an ELF file"},
        {miniModule({{0, 7, 1}}), "relocation type 7"},
        {miniModule({{0, 5, 1}, {4, 2, 1}}), "not directly followed by its LO16"},
        {miniModule({{0, 6, 1}, {4, 5, 1}}), "not directly followed by its LO16"},
        {miniModule({}, 0x1000, 2), "exactly one loadable segment"},
    };
    for (const auto& [elf, message] : cases) {
        // Only FormatError counts as a refusal; any other exception escapes to gtest and fails the
        // test.
        try {
            prx::convertToPrx(elf);
            ADD_FAILURE() << "accepted; expected: " << message;
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
