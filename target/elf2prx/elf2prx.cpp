/*
 * Converts a linked MIPS ELF into the console's module file by editing a byte copy of it.
 * convertToPrx requires a single PT_LOAD segment at address 0 and a module information section. It
 * retypes the file, stores the record's offset (with the kernel flag) in the segment header, and
 * rewrites each SHT_REL section in the console's form. keptRelocations filters the entries of one
 * section and checks that each HI16 is paired. Any rejected input throws FormatError, and the
 * counts go into a ConversionReport.
 */
#include "elf2prx.h"

#include <algorithm>

namespace prx {

namespace {

constexpr char MODULE_INFO_SECTION[] = ".rodata.sceModuleInfo";
// Tested in the first 16-bit field of the module information record; when it is set,
// KERNEL_MODULE_FLAG is ORed into the offset that convertToPrx stores.
constexpr uint16_t MODULE_ATTR_KERNEL = 0x1000;
constexpr uint32_t KERNEL_MODULE_FLAG = 0x80000000;

// The only types that may survive filtering; any other type aborts the conversion instead of being
// dropped.
bool isAllowedType(uint32_t type) {
    return type == R_MIPS_NONE || type == R_MIPS_16 || type == R_MIPS_32 || type == R_MIPS_26 ||
           type == R_MIPS_HI16 || type == R_MIPS_LO16;
}

struct Relocation {
    uint32_t offset;
    uint32_t type;
};

// The relocations of one section that the console's loader must apply: those against symbols
// of the module itself. Relocations against undefined or absolute symbols and PC-relative ones
// need nothing at load time.
std::vector<Relocation> keptRelocations(std::span<const uint8_t> file, const SectionHeader& rel,
                                        const SectionHeader& symbols, ConversionReport& report) {
    std::vector<Relocation> kept;
    // Each ELF32 REL entry is 8 bytes, the place and then the info word; a trailing partial entry
    // is not read.
    for (uint32_t at = rel.offset; at + 8 <= rel.offset + rel.size; at += 8) {
        const uint32_t offset = read32(file, at);
        const uint32_t info = read32(file, at + 4);
        const uint32_t type = info & 0xFF;
        // For example, info 0x00000305 gives symbol 3 and type 5 (HI16).
        const uint32_t symbol = info >> 8;
        // Symbol table entries are 16 bytes with the section index at byte 14; symbol 0 skips the
        // table read and is still kept unless it is PC16.
        const uint16_t symbolSection =
            symbol == 0 ? SHN_ABS : read16(file, symbols.offset + symbol * 16 + 14);
        if (type == R_MIPS_PC16 ||
            (symbol != 0 && (symbolSection == SHN_UNDEF || symbolSection == SHN_ABS))) {
            ++report.relocationsDropped;
            continue;
        }
        if (!isAllowedType(type)) {
            throw FormatError("relocation type " + std::to_string(type) + " at address " +
                              std::to_string(offset) +
                              " has no equivalent in the console's module format");
        }
        kept.push_back({offset, type});
    }
    // Runs on the kept list, so a LO16 that was dropped above leaves its HI16 unpaired and fails
    // the conversion.
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].type == R_MIPS_HI16 &&
            (i + 1 == kept.size() || kept[i + 1].type != R_MIPS_LO16)) {
            throw FormatError("the HI16 relocation at address " + std::to_string(kept[i].offset) +
                              " is not directly followed by its LO16");
        }
    }
    return kept;
}

}  // namespace

std::vector<uint8_t> convertToPrx(std::span<const uint8_t> elf, ConversionReport* reportOut) {
    ConversionReport report;
    const ElfHeader header = readElfHeader(elf);
    if (header.type != ET_EXEC) {
        throw FormatError("the input must be linked (ELF type 2), not of type " +
                          std::to_string(header.type));
    }
    if (header.programHeaderCount != 1 || read32(elf, header.programHeaderOffset) != PT_LOAD ||
        read32(elf, header.programHeaderOffset + 8) != 0) {
        throw FormatError("the input must have exactly one loadable segment, at address 0");
    }
    const std::vector<SectionHeader> sections = readSectionHeaders(elf, header);
    const auto info = std::find_if(sections.begin(), sections.end(), [](const SectionHeader& s) {
        return s.name == MODULE_INFO_SECTION;
    });
    if (info == sections.end()) {
        throw FormatError(std::string("no ") + MODULE_INFO_SECTION + " section");
    }

    // Only the type, the segment's physical address and the relocation sections differ from the
    // input bytes.
    std::vector<uint8_t> prx(elf.begin(), elf.end());
    // Offset 16 is e_type.
    write16(prx, 16, ET_PSP_PRX);
    report.moduleInfoOffset = info->offset;
    report.kernelModule = (read16(elf, info->offset) & MODULE_ATTR_KERNEL) != 0;
    // Offset 12 of the program header is the physical address. For example, a kernel module's
    // record at file offset 0x1A40 gives 0x80001A40.
    write32(prx, header.programHeaderOffset + 12,
            info->offset | (report.kernelModule ? KERNEL_MODULE_FLAG : 0));

    for (const SectionHeader& rel : sections) {
        if (rel.type != SHT_REL) {
            continue;
        }
        // info names the section the entries patch and link names their symbol table; both must be
        // in range and the patched section must be loaded.
        if (rel.info >= sections.size() || rel.link >= sections.size() ||
            (sections[rel.info].flags & SHF_ALLOC) == 0) {
            throw FormatError("relocation section " + rel.name +
                              " does not apply to a loaded section");
        }
        const std::vector<Relocation> kept = keptRelocations(elf, rel, sections[rel.link], report);
        report.relocationsKept += kept.size();
        // The console's form: no symbol, and segment 0 both for the place and the value.
        std::fill(prx.begin() + rel.offset, prx.begin() + rel.offset + rel.size, 0);
        for (size_t i = 0; i < kept.size(); ++i) {
            write32(prx, rel.offset + i * 8, kept[i].offset);
            write32(prx, rel.offset + i * 8 + 4, kept[i].type);
        }
        // Kept entries are packed at the front. The header's type (offset 4) and size (offset 20)
        // are rewritten so the zeroed tail is not counted.
        write32(prx, rel.headerOffset + 4, SHT_PSP_REL);
        write32(prx, rel.headerOffset + 20, static_cast<uint32_t>(kept.size() * 8));
    }
    // Written only on success; when the conversion throws, the caller's report is left as it was.
    if (reportOut != nullptr) {
        *reportOut = report;
    }
    return prx;
}

}  // namespace prx
