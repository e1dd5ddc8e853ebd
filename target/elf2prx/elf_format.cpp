/*
 * Parses the ELF header and section headers that convertToPrx works from. readElfHeader rejects
 * anything but a 32-bit little-endian MIPS ELF. readSectionHeaders then reads each header at its
 * offset and fills in the names from the section-name table, every field going through the
 * bounds-checked read16 and read32.
 */
#include <vector>

#include "elf_format.h"

namespace prx {

ElfHeader readElfHeader(std::span<const uint8_t> file) {
    static constexpr uint8_t MAGIC[4] = {0x7F, 'E', 'L', 'F'};
    if (file.size() < 52 || std::memcmp(file.data(), MAGIC, 4) != 0) {
        throw FormatError("not an ELF file");
    }
    // Byte 4 is the class (1 for 32-bit) and byte 5 the data encoding (1 for little-endian).
    if (file[4] != 1 || file[5] != 1) {
        throw FormatError("not a 32-bit little-endian ELF file");
    }
    ElfHeader header{read16(file, 16), read16(file, 18), read32(file, 24), read32(file, 28),
                     read32(file, 32), read16(file, 42), read16(file, 44), read16(file, 46),
                     read16(file, 48), read16(file, 50)};
    if (header.machine != EM_MIPS) {
        throw FormatError("not a MIPS ELF file");
    }
    return header;
}

std::vector<SectionHeader> readSectionHeaders(std::span<const uint8_t> file,
                                              const ElfHeader& header) {
    std::vector<SectionHeader> sections;
    for (uint16_t i = 0; i < header.sectionHeaderCount; ++i) {
        const size_t at =
            header.sectionHeaderOffset + static_cast<size_t>(i) * header.sectionHeaderSize;
        // The name offset at byte 0 of the header is left for the second pass, so the name starts
        // empty.
        sections.push_back({at, "", read32(file, at + 4), read32(file, at + 8),
                            read32(file, at + 12), read32(file, at + 16), read32(file, at + 20),
                            read32(file, at + 24), read32(file, at + 28), read32(file, at + 36)});
    }
    // With an out-of-range names index every name stays empty, and the module information lookup
    // then fails.
    if (header.sectionNamesIndex < sections.size()) {
        const SectionHeader& names = sections[header.sectionNamesIndex];
        for (size_t i = 0; i < sections.size(); ++i) {
            const size_t nameOffset =
                read32(file, header.sectionHeaderOffset + i * header.sectionHeaderSize);
            // A name ends at a NUL or at the end of the file, without throwing.
            for (size_t at = names.offset + nameOffset; at < file.size() && file[at] != 0; ++at) {
                sections[i].name += static_cast<char>(file[at]);
            }
        }
    }
    return sections;
}

}  // namespace prx
