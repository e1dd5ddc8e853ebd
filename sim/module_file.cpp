// Longer than our other files on purpose: one reader of one file format, in the order the
// console's loader reads it (headers, segment, relocations, module information, imports,
// symbols); its checks share the bounded byte reader and the placed image, and apart they would
// scatter the one format's rules.
#include "module_file.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

// The format's numbers as this loader reads them, written out here rather than taken from the
// module's own headers: a wrong value there must be caught by loading the file, not shared.
constexpr uint16_t ELF_TYPE_MODULE = 0xFFA0;
constexpr uint16_t ELF_MACHINE_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_MODULE_RELOCATIONS = 0x700000A0;
constexpr uint32_t SHF_WRITE = 0x1;
constexpr uint32_t SHF_ALLOC = 0x2;
constexpr uint32_t SHF_EXECINSTR = 0x4;
// The top bit of the segment's physical address is masked off before the rest is read as the
// module information's file offset, as moduleInfoOffset does.
constexpr uint32_t KERNEL_MODULE_FLAG = 0x80000000;
// A bit of the module information's first halfword; when it is set, readModuleFile places the
// module at the kernel base instead of the user base.
constexpr uint16_t KERNEL_MODULE_ATTRIBUTE = 0x1000;
// Fixed sizes of the records the reader steps over: the 32-bit ELF header, one program header, one
// section header, and the module information record whose fields are read at offsets 0 to 48.
constexpr uint32_t ELF_HEADER_SIZE = 52;
constexpr uint32_t PROGRAM_HEADER_SIZE = 32;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t MODULE_INFO_SIZE = 52;
constexpr uint16_t EXPORT_ATTR_SYSTEM_LIBRARY = 0x8000;
// The identifiers readExports looks for in the system library's table to find module_start and
// module_stop.
constexpr uint32_t NID_MODULE_START = 0xD632ACDB;
constexpr uint32_t NID_MODULE_STOP = 0xCEE8593C;
// A segment larger than the console's user memory cannot be loaded.
constexpr uint32_t MAX_SEGMENT_BYTES = 24 * 1024 * 1024;

// The relocation types the console's loader applies.
enum RelocationType : uint32_t {
    R_MIPS_NONE = 0,
    R_MIPS_16 = 1,
    R_MIPS_32 = 2,
    R_MIPS_26 = 4,
    R_MIPS_HI16 = 5,
    R_MIPS_LO16 = 6,
};

// Uppercase hexadecimal with a 0x prefix, for error messages; 24 bytes hold the 18 characters of
// the largest 64-bit value and the terminator.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Little-endian reads of the file, each refused when it would run past the end.
class FileReader {
  public:
    explicit FileReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Throws unless the range from offset for length bytes lies inside the file. The test
    // subtracts instead of adding so a huge length cannot wrap. With a 100-byte file, offset 96
    // and length 8 fail because 8 > 100 - 96.
    void need(uint64_t offset, uint64_t length, const char* what) const {
        if (offset > bytes_.size() || length > bytes_.size() - offset) {
            throw ModuleFileError(offset, std::string("the file is truncated: ") + what +
                                              " needs " + std::to_string(length) +
                                              " bytes here, the file has " +
                                              std::to_string(bytes_.size()) + " in all");
        }
    }
    uint8_t u8(uint64_t offset, const char* what) const {
        need(offset, 1, what);
        return bytes_[offset];
    }
    uint16_t u16(uint64_t offset, const char* what) const {
        need(offset, 2, what);
        // Low byte first: bytes 0x34 0x12 read as 0x1234.
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    uint32_t u32(uint64_t offset, const char* what) const {
        need(offset, 4, what);
        return static_cast<uint32_t>(bytes_[offset]) |
               static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
               static_cast<uint32_t>(bytes_[offset + 3]) << 24;
    }
    size_t size() const { return bytes_.size(); }

  private:
    std::span<const uint8_t> bytes_;
};

// A section header's fields in the file's order, plus the header's own file offset for error
// messages and the name filled in from the section-name table.
struct Section {
    uint32_t nameOffset, type, flags, address, offset, size, link, info, headerOffset;
    std::string name;
};

// The single loadable segment: where its bytes are in the file, how many are stored, how many it
// occupies in memory, the physical address that locates the module information, and its header's
// offset for errors.
struct Segment {
    uint32_t offset, fileSize, memorySize, physicalAddress, headerOffset;
};

// Reads a NUL-terminated name but stops at end, the bound of its string table, so an unterminated
// name yields the bytes up to that bound. Each byte is still checked against the file's size.
std::string stringAt(const FileReader& file, uint64_t offset, uint64_t end) {
    std::string text;
    for (uint64_t at = offset; at < end; ++at) {
        const char c = static_cast<char>(file.u8(at, "a name"));
        if (c == '\0') {
            return text;
        }
        text += c;
    }
    return text;
}

// The section table's offset is at 32, its count at 48 and the names index at 50 of the ELF
// header. A file without a section table yields no sections, which readModuleFile accepts, leaving
// the image without sections or symbols.
std::vector<Section> readSections(const FileReader& file) {
    const uint32_t tableOffset = file.u32(32, "the section table's offset");
    const uint16_t count = file.u16(48, "the section count");
    const uint16_t namesIndex = file.u16(50, "the section names' index");
    if (tableOffset == 0 || count == 0) {
        return {};
    }
    std::vector<Section> sections;
    for (uint32_t i = 0; i < count; ++i) {
        // i is widened to 64 bits so the header's offset cannot wrap before need checks it.
        const uint64_t at = tableOffset + uint64_t{i} * SECTION_HEADER_SIZE;
        file.need(at, SECTION_HEADER_SIZE, "a section header");
        sections.push_back({file.u32(at, ""),
                            file.u32(at + 4, ""),
                            file.u32(at + 8, ""),
                            file.u32(at + 12, ""),
                            file.u32(at + 16, ""),
                            file.u32(at + 20, ""),
                            file.u32(at + 24, ""),
                            file.u32(at + 28, ""),
                            static_cast<uint32_t>(at),
                            {}});
    }
    // An out-of-range names index leaves every section's name empty rather than failing.
    if (namesIndex < sections.size()) {
        const Section& names = sections[namesIndex];
        for (Section& section : sections) {
            section.name = stringAt(file, uint64_t{names.offset} + section.nameOffset,
                                    uint64_t{names.offset} + names.size);
        }
    }
    return sections;
}

// The program header table's offset is at 28 and its count at 44. Exactly one PT_LOAD header is
// accepted; headers of other types are skipped.
Segment readSegment(const FileReader& file) {
    const uint32_t tableOffset = file.u32(28, "the program header table's offset");
    const uint16_t count = file.u16(44, "the program header count");
    std::optional<Segment> loadable;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = tableOffset + uint64_t{i} * PROGRAM_HEADER_SIZE;
        file.need(at, PROGRAM_HEADER_SIZE, "a program header");
        if (file.u32(at, "") != PT_LOAD) {
            continue;
        }
        if (loadable) {
            throw ModuleFileError(at, "a second loadable segment: the module must have one");
        }
        // Field 8 is the virtual address. The segment must be linked at 0 so that adding the base
        // is the whole relocation.
        if (file.u32(at + 8, "") != 0) {
            throw ModuleFileError(at + 8, "the segment is linked at " + hex(file.u32(at + 8, "")) +
                                              ", not at address 0 as a relocatable module is");
        }
        // Program header fields: file offset at 4, physical address at 12, file size at 16, memory
        // size at 20.
        loadable = Segment{file.u32(at + 4, ""), file.u32(at + 16, ""), file.u32(at + 20, ""),
                           file.u32(at + 12, ""), static_cast<uint32_t>(at)};
    }
    if (!loadable) {
        throw ModuleFileError(tableOffset, "no loadable segment");
    }
    const Segment& segment = *loadable;
    // The bytes between fileSize and memorySize are the zero-filled tail that readModuleFile
    // allocates.
    if (segment.memorySize < segment.fileSize || segment.memorySize > MAX_SEGMENT_BYTES) {
        throw ModuleFileError(segment.headerOffset + 20,
                              "the segment's size in memory, " +
                                  std::to_string(segment.memorySize) + " bytes, does not fit its " +
                                  std::to_string(segment.fileSize) +
                                  " bytes in the file or the console's memory");
    }
    // Checked here so that readModuleFile may copy fileSize bytes from segment.offset without
    // further checks.
    file.need(segment.offset, segment.fileSize, "the segment");
    return segment;
}

// The placed module's memory, with bounds checked against the segment; the problems name the
// file offsets of the bytes involved.
class Placed {
  public:
    // Holds references only, so the image and the segment must outlive it.
    Placed(ModuleImage& image, const Segment& segment) : image_(image), segment_(segment) {}

    uint64_t fileOffsetOf(uint32_t segmentOffset) const {
        return uint64_t{segment_.offset} + segmentOffset;
    }
    // The same subtract-not-add bound as FileReader::need, against the placed memory's size;
    // refOffset is the file offset an error reports.
    void needSegmentOffset(uint32_t segmentOffset, uint32_t length, uint64_t refOffset,
                           const std::string& what) const {
        if (segmentOffset > image_.memory.size() || length > image_.memory.size() - segmentOffset) {
            throw ModuleFileError(refOffset, what + " at " + hex(segmentOffset) +
                                                 " lies outside the module's " +
                                                 std::to_string(image_.memory.size()) + " bytes");
        }
    }
    // A module address (after placing) to an offset in the segment, checked.
    uint32_t offsetOf(uint32_t address, uint32_t length, uint64_t refOffset,
                      const std::string& what) const {
        // For an address below base the subtraction wraps to a large offset, so the next test
        // refuses that case before the offset is used.
        const uint32_t offset = address - image_.base;
        if (address < image_.base) {
            throw ModuleFileError(refOffset,
                                  what + " at " + hex(address) + " lies outside the module");
        }
        needSegmentOffset(offset, length, refOffset, what);
        return offset;
    }
    // Unchecked little-endian access; callers check the range first with needSegmentOffset or
    // offsetOf.
    uint32_t word(uint32_t offset) const {
        const uint8_t* p = image_.memory.data() + offset;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    void setWord(uint32_t offset, uint32_t value) {
        uint8_t* p = image_.memory.data() + offset;
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    uint32_t wordAt(uint32_t address, uint64_t refOffset, const std::string& what) const {
        return word(offsetOf(address, 4, refOffset, what));
    }
    std::string stringAt(uint32_t address, uint64_t refOffset, const std::string& what) const {
        std::string text;
        // Each byte is checked, so a string running off the end of the memory throws instead of
        // being read past it.
        for (uint32_t offset = offsetOf(address, 1, refOffset, what);; ++offset) {
            needSegmentOffset(offset, 1, refOffset, what);
            if (image_.memory[offset] == 0) {
                return text;
            }
            text += static_cast<char>(image_.memory[offset]);
        }
    }

  private:
    ModuleImage& image_;
    const Segment& segment_;
};

// A HI16 relocation awaiting its LO16: its segment offset, and where the file names it.
struct PendingHi {
    bool pending = false;
    uint32_t offset = 0;
    uint64_t at = 0;
};

// Applies one relocation of `type` to the word at segment offset `offset`; `at` is where the
// file names it.
void applyRelocation(uint32_t type, uint32_t offset, uint32_t at, Placed& placed, uint32_t base,
                     PendingHi& hi) {
    // base is added to every relocated quantity, because the segment is linked at address 0.
    switch (type) {
        case R_MIPS_NONE:
            break;
        // Patches one halfword inside its aligned word. Offset 0x102 selects the upper half (shift
        // 16) of the word at 0x100; base is added and only the low 16 bits of the sum are kept.
        case R_MIPS_16: {
            placed.needSegmentOffset(offset & ~3u, 4, at, "the place to relocate");
            const uint32_t word = placed.word(offset & ~3u);
            const int shift = (offset & 2) ? 16 : 0;
            const uint32_t half = ((word >> shift) + base) & 0xFFFF;
            placed.setWord(offset & ~3u, (word & ~(0xFFFFu << shift)) | half << shift);
            break;
        }
        case R_MIPS_32:
            placed.needSegmentOffset(offset, 4, at, "the place to relocate");
            placed.setWord(offset, placed.word(offset) + base);
            break;
        // The 26-bit field is a word index. It is shifted to a byte address, base is added, and
        // the sum is shifted back. The top 6 bits of the original word are kept.
        case R_MIPS_26: {
            placed.needSegmentOffset(offset, 4, at, "the place to relocate");
            const uint32_t word = placed.word(offset);
            const uint32_t target = ((word & 0x03FFFFFF) << 2) + base;
            placed.setWord(offset, (word & 0xFC000000) | (target >> 2 & 0x03FFFFFF));
            break;
        }
        // An upper half cannot be relocated alone, so its offset is remembered until the LO16 that
        // must come next.
        case R_MIPS_HI16:
            placed.needSegmentOffset(offset, 4, at, "the place to relocate");
            hi.pending = true;
            hi.offset = offset;
            hi.at = at;
            break;
        case R_MIPS_LO16: {
            // Linkers may let several lower halves share one upper half; whether the console's
            // loader accepts that is not known, so a module of ours never has it.
            if (!hi.pending) {
                throw ModuleFileError(at, "the LO16 relocation has no HI16 directly before it");
            }
            placed.needSegmentOffset(offset, 4, at, "the place to relocate");
            // The pair's address is (hi << 16) + lo with lo signed; the new upper half takes
            // the carry of the new lower one.
            const uint32_t upper = placed.word(hi.offset);
            const uint32_t lo = placed.word(offset);
            // Example: upper half 0x0001, lower 0x8010 (signed -0x7FF0), base 0x08804000. The
            // address is 0x8010 + 0x08804000 = 0x0880C010. The new upper half is (0x0880C010 +
            // 0x8000) >> 16 = 0x0881 and the new lower half is 0xC010, which sign-extends back to
            // 0x08810000 - 0x3FF0 = 0x0880C010.
            const uint32_t address =
                (upper << 16) + static_cast<uint32_t>(static_cast<int16_t>(lo & 0xFFFF)) + base;
            placed.setWord(hi.offset, (upper & 0xFFFF0000) | ((address + 0x8000) >> 16 & 0xFFFF));
            placed.setWord(offset, (lo & 0xFFFF0000) | (address & 0xFFFF));
            hi.pending = false;
            break;
        }
        default:
            throw ModuleFileError(at + 4, "relocation type " + std::to_string(type) +
                                              " is not one the console's loader applies "
                                              "(0, 1, 2, 4, 5 or 6)");
    }
}

// Each 8-byte entry holds the segment offset to patch, then an info word. Its low byte is the
// type, and its next two bytes are segment indices, which must both be 0.
void applyRelocationSection(const FileReader& file, const Section& section, Placed& placed,
                            uint32_t base) {
    file.need(section.offset, section.size, "a relocation section");
    // The pending HI16 lives per section, so a pair cannot span two relocation sections.
    PendingHi hi;
    // A trailing partial entry of fewer than 8 bytes is not read.
    for (uint32_t at = section.offset; at + 8 <= section.offset + section.size; at += 8) {
        const uint32_t offset = file.u32(at, "");
        const uint32_t info = file.u32(at + 4, "");
        const uint32_t type = info & 0xFF;
        if ((info >> 8 & 0xFF) != 0 || (info >> 16 & 0xFF) != 0) {
            throw ModuleFileError(at + 4, "the relocation names segment " +
                                              std::to_string(info >> 8 & 0xFF) + " and " +
                                              std::to_string(info >> 16 & 0xFF) +
                                              "; the module has only segment 0");
        }
        // Any type other than LO16 right after a HI16 is an error reported at the HI16's own
        // entry.
        if (hi.pending && type != R_MIPS_LO16) {
            throw ModuleFileError(hi.at,
                                  "the HI16 relocation is not directly followed by its LO16");
        }
        applyRelocation(type, offset, at, placed, base, hi);
    }
    // A HI16 left at the section's end has no LO16 to pair with.
    if (hi.pending) {
        throw ModuleFileError(hi.at, "the HI16 relocation is not directly followed by its LO16");
    }
}

void applyRelocations(const FileReader& file, const std::vector<Section>& sections, Placed& placed,
                      uint32_t base) {
    for (const Section& section : sections) {
        // Only sections of the module relocation type are applied; other relocation formats are
        // not read.
        if (section.type == SHT_MODULE_RELOCATIONS) {
            applyRelocationSection(file, section, placed, base);
        }
    }
}

// The offset in the segment of the module information record, which the segment's physical
// address gives as a file offset.
uint32_t moduleInfoOffset(const Segment& segment) {
    // Example: a physical address of 0x800000C0 with the segment at file offset 0x60 puts the
    // record at segment offset 0x60. The record must lie in the file-backed part of the segment,
    // not in its zeroed tail, and the 64-bit sum keeps the test from wrapping.
    const uint32_t infoFileOffset = segment.physicalAddress & ~KERNEL_MODULE_FLAG;
    if (infoFileOffset < segment.offset ||
        infoFileOffset - segment.offset + uint64_t{MODULE_INFO_SIZE} > segment.fileSize) {
        throw ModuleFileError(segment.headerOffset + 12,
                              "the module information record at file offset " +
                                  hex(infoFileOffset) + " lies outside the segment");
    }
    return infoFileOffset - segment.offset;
}

// Reads the record's attributes from the low halfword of word 0, the minor and major versions from
// its upper bytes, a name of up to 28 bytes at 4, and gp at 32. The words at 36 to 48 are left for
// readExports and readImports.
void readModuleInfo(ModuleImage& image, const Placed& placed, const Segment& segment) {
    const uint32_t at = moduleInfoOffset(segment);
    image.moduleInfo = image.base + at;
    const uint32_t first = placed.word(at);
    image.attributes = static_cast<uint16_t>(first);
    image.versionMinor = static_cast<uint8_t>(first >> 16);
    image.versionMajor = static_cast<uint8_t>(first >> 24);
    const auto* name = reinterpret_cast<const char*>(image.memory.data() + at + 4);
    // An unterminated name takes all 28 bytes.
    image.name.assign(name, strnlen(name, 28));
    image.gp = placed.word(at + 32);
}

// The export bounds are module addresses already rebased by relocation, so every access goes
// through offsetOf, which subtracts base and checks the range.
void readExports(ModuleImage& image, const Placed& placed) {
    const uint32_t infoAt = image.moduleInfo - image.base;
    const uint64_t ref = placed.fileOffsetOf(infoAt + 36);
    const uint32_t begin = placed.word(infoAt + 36);
    const uint32_t end = placed.word(infoAt + 40);
    bool found = false;
    for (uint32_t entry = begin; entry < end;) {
        // Checks all 16 bytes of the entry at once before its four words are read.
        placed.offsetOf(entry, 16, ref, "an export entry");
        const uint32_t libraryName = placed.wordAt(entry, ref, "an export entry");
        const uint32_t second = placed.wordAt(entry + 4, ref, "an export entry");
        const uint32_t third = placed.wordAt(entry + 8, ref, "an export entry");
        const uint32_t table = placed.wordAt(entry + 12, ref, "an export entry");
        const uint16_t attributes = static_cast<uint16_t>(second >> 16);
        // The third word packs the entry's size in words (low byte), its variable count (next
        // byte) and its function count (top halfword); 0x00020104 means 2 functions, 1 variable, 4
        // words.
        const uint32_t words = third & 0xFF;
        const uint32_t variables = third >> 8 & 0xFF;
        const uint32_t functions = third >> 16;
        // An entry's declared size is what advances the loop, so a size of 0 would never move past
        // the entry.
        if (words < 4) {
            throw ModuleFileError(
                placed.fileOffsetOf(entry - image.base + 8),
                "an export entry of " + std::to_string(words) + " words; entries have at least 4");
        }
        if (libraryName == 0 && (attributes & EXPORT_ATTR_SYSTEM_LIBRARY) != 0) {
            const uint32_t count = functions + variables;
            const uint64_t tableRef = placed.fileOffsetOf(entry - image.base + 12);
            // The table holds count identifiers, then count addresses, 8 bytes per export with
            // nothing between the two arrays.
            placed.offsetOf(table, 8 * count, tableRef, "the system library's export table");
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t nid = placed.wordAt(table + 4 * i, tableRef, "");
                const uint32_t address = placed.wordAt(table + 4 * (count + i), tableRef, "");
                if (nid == NID_MODULE_START) {
                    image.moduleStart = address;
                    found = true;
                } else if (nid == NID_MODULE_STOP) {
                    image.moduleStop = address;
                }
            }
        }
        // Advances by the declared size, so an entry longer than 4 words has its extra words
        // skipped.
        entry += words * 4;
    }
    if (!found) {
        throw ModuleFileError(ref, "the export table has no module_start (identifier 0xD632ACDB)");
    }
    // Each entry point that is present must address 4 bytes inside the placed module.
    for (const std::optional<uint32_t> address :
         {std::optional<uint32_t>(image.moduleStart), image.moduleStop}) {
        if (address && !image.contains(*address, 4)) {
            throw ModuleFileError(
                ref, "an exported entry point at " + hex(*address) + " lies outside the module");
        }
    }
}

// Import entries have at least 5 words: the library name's address, a second word not read here,
// the packed counts, the identifier array and the stub array.
void readImports(ModuleImage& image, const Placed& placed) {
    const uint32_t infoAt = image.moduleInfo - image.base;
    const uint64_t ref = placed.fileOffsetOf(infoAt + 44);
    const uint32_t begin = placed.word(infoAt + 44);
    const uint32_t end = placed.word(infoAt + 48);
    for (uint32_t entry = begin; entry < end;) {
        // The entry's own file offset anchors errors inside it: +8 for the counts, +9 for the
        // variable-count byte, +12 and +16 for the two array pointers.
        const uint64_t entryRef =
            placed.fileOffsetOf(placed.offsetOf(entry, 20, ref, "an import entry"));
        const uint32_t libraryName = placed.wordAt(entry, ref, "an import entry");
        const uint32_t third = placed.wordAt(entry + 8, ref, "an import entry");
        const uint32_t nids = placed.wordAt(entry + 12, ref, "an import entry");
        const uint32_t stubs = placed.wordAt(entry + 16, ref, "an import entry");
        const uint32_t words = third & 0xFF;
        const uint32_t variables = third >> 8 & 0xFF;
        const uint32_t functions = third >> 16;
        if (words < 5) {
            throw ModuleFileError(entryRef + 8, "an import entry of " + std::to_string(words) +
                                                    " words; entries have at least 5");
        }
        const std::string library = placed.stringAt(libraryName, entryRef, "the library name");
        // Any variable import refuses the whole file, since only function stubs are bound.
        if (variables != 0) {
            throw ModuleFileError(entryRef + 9, "the import entry of " + library + " imports " +
                                                    std::to_string(variables) +
                                                    " variables; only functions can be bound");
        }
        // Each function has a 4-byte identifier and an 8-byte stub, and both arrays must lie
        // inside the module.
        placed.offsetOf(nids, 4 * functions, entryRef + 12, "the identifiers of " + library);
        placed.offsetOf(stubs, 8 * functions, entryRef + 16, "the stubs of " + library);
        for (uint32_t i = 0; i < functions; ++i) {
            const uint32_t nidAddress = nids + 4 * i;
            // Library, identifier, the stub's module address, and the identifier's file offset for
            // later error messages.
            const ModuleImport import{library, placed.wordAt(nidAddress, entryRef, ""),
                                      stubs + 8 * i, placed.fileOffsetOf(nidAddress - image.base)};
            // One function imported through two stubs: whether the console's loader binds both
            // is not known, so a module of ours never has it.
            for (const ModuleImport& earlier : image.imports) {
                if (earlier.library == library && earlier.nid == import.nid) {
                    throw ModuleFileError(import.fileOffset,
                                          "identifier " + hex(import.nid) + " of " + library +
                                              " is imported twice (first at file offset " +
                                              hex(earlier.fileOffset) + ")");
                }
            }
            image.imports.push_back(import);
        }
        entry += words * 4;
    }
    // The stub range runs from the lowest stub to the end of the highest. Stubs at 0x08804100 and
    // 0x08804108 give 0x08804100 to 0x08804110. stubsBegin starts at UINT32_MAX so the first stub
    // lowers it; with no imports both keep the values the image starts with.
    if (!image.imports.empty()) {
        image.stubsBegin = UINT32_MAX;
        for (const ModuleImport& import : image.imports) {
            image.stubsBegin = std::min(image.stubsBegin, import.stub);
            image.stubsEnd = std::max(image.stubsEnd, import.stub + 8);
        }
    }
}

// A C++ name as the source spells it, without its parameters; other names as they are.
std::string demangled(const std::string& name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free. A nonzero status, as for a
    // C name, keeps the name as given. For example, _ZN3sim4stepEi becomes sim::step(int), then
    // sim::step.
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) {
        return name;
    }
    std::string text = readable;
    std::free(readable);
    constexpr std::string_view ANONYMOUS = "(anonymous namespace)::";
    if (text.starts_with(ANONYMOUS)) {
        text.erase(0, ANONYMOUS.size());
    }
    return text.substr(0, text.find('('));
}

// Takes the object (type 1) and function (type 2) symbols of every symbol table. Undefined symbols
// (section 0) and the ELF reserved indices from 0xFF00 up are dropped, and values are rebased by
// base.
std::vector<ModuleSymbol> symbolsOf(const FileReader& file, const std::vector<Section>& sections,
                                    uint32_t base) {
    std::vector<ModuleSymbol> symbols;
    for (const Section& table : sections) {
        if (table.type != SHT_SYMTAB || table.link >= sections.size()) {
            continue;
        }
        const Section& names = sections[table.link];
        // Symbol records are 16 bytes: name offset, value, size, an info byte at 12 whose low four
        // bits are the type, and the section index at 14.
        for (uint64_t at = table.offset; at + 16 <= uint64_t{table.offset} + table.size; at += 16) {
            const uint8_t type = file.u8(at + 12, "a symbol") & 0xF;
            const uint16_t sectionIndex = file.u16(at + 14, "a symbol");
            if ((type != 1 && type != 2) || sectionIndex == 0 || sectionIndex >= 0xFF00) {
                continue;
            }
            symbols.push_back({demangled(stringAt(file, uint64_t{names.offset} + file.u32(at, ""),
                                                  uint64_t{names.offset} + names.size)),
                               file.u32(at + 4, "") + base, file.u32(at + 8, ""), type == 2});
        }
    }
    // Sorted by address. symbolAt scans in order and returns the first match, so among overlapping
    // symbols the lowest address wins.
    std::sort(symbols.begin(), symbols.end(),
              [](const ModuleSymbol& a, const ModuleSymbol& b) { return a.address < b.address; });
    return symbols;
}

// Checked in order: the signature, the class and data bytes (1 and 1 for 32-bit little-endian),
// the machine, then the type.
void checkHeader(const FileReader& file) {
    file.need(0, ELF_HEADER_SIZE, "the ELF header");
    if (file.u32(0, "") != 0x464C457F) {
        throw ModuleFileError(0, "not an ELF file (no \\x7FELF signature)");
    }
    if (file.u8(4, "") != 1 || file.u8(5, "") != 1) {
        throw ModuleFileError(4, "not a 32-bit little-endian ELF file");
    }
    if (file.u16(18, "") != ELF_MACHINE_MIPS) {
        throw ModuleFileError(18, "machine " + std::to_string(file.u16(18, "")) + ", not MIPS (8)");
    }
    const uint16_t type = file.u16(16, "");
    if (type != ELF_TYPE_MODULE) {
        throw ModuleFileError(
            16, "ELF type " + hex(type) + ", not a console module file (type 0xFFA0)");
    }
}

}  // namespace

// Messages read as "at file offset 0x34: ..." so every problem points at the bytes involved.
ModuleFileError::ModuleFileError(uint64_t offset, const std::string& problem)
    : std::runtime_error("at file offset " + hex(offset) + ": " + problem), offset_(offset) {}

bool ModuleImage::contains(uint32_t address, uint32_t length) const {
    // Tests without adding, so address plus length cannot wrap. With base 0x08804000 and 0x100
    // bytes, address 0x088040FC fits with length 4 but not with length 5.
    return address >= base && address - base <= memory.size() &&
           length <= memory.size() - (address - base);
}

const ModuleSymbol* ModuleImage::symbolAt(uint32_t address) const {
    for (const ModuleSymbol& symbol : symbols) {
        // A symbol of size 0 still matches its own address, because its size is taken as at least
        // 1.
        if (address >= symbol.address && address - symbol.address < std::max(symbol.size, 1u)) {
            return &symbol;
        }
    }
    return nullptr;
}

const ModuleSymbol* ModuleImage::findSymbol(std::string_view wanted) const {
    for (const ModuleSymbol& symbol : symbols) {
        if (symbol.name == wanted) {
            return &symbol;
        }
    }
    return nullptr;
}

uint32_t ModuleImage::sizeOf(ModuleSection::Kind kind) const {
    uint32_t bytes = 0;
    for (const ModuleSection& section : sections) {
        bytes += section.kind == kind ? section.size : 0;
    }
    return bytes;
}

// Order matters. The header and segment are checked first, and the attributes are read to choose
// the base. The segment is then copied into zeroed memory of its full size and relocated. Only
// then are the module information, exports and imports read, from the relocated memory.
ModuleImage readModuleFile(std::span<const uint8_t> bytes, ModulePlacement placement) {
    const FileReader file(bytes);
    checkHeader(file);
    const Segment segment = readSegment(file);
    // Read from the file rather than the image, because the base must be known before relocation.
    const uint16_t attributes =
        file.u16(segment.offset + moduleInfoOffset(segment), "the module's attributes");
    const uint32_t base =
        (attributes & KERNEL_MODULE_ATTRIBUTE) != 0 ? placement.kernelBase : placement.userBase;
    const std::vector<Section> sections = readSections(file);

    ModuleImage image;
    image.base = base;
    image.memory.assign(segment.memorySize, 0);
    std::copy_n(bytes.begin() + segment.offset, segment.fileSize, image.memory.begin());
    Placed placed(image, segment);
    applyRelocations(file, sections, placed, base);
    readModuleInfo(image, placed, segment);
    readExports(image, placed);
    readImports(image, placed);

    // Only allocated, nonempty sections are listed. A no-bits section is Zeroed; otherwise
    // executable takes precedence over writable, and writable over read-only.
    for (const Section& section : sections) {
        if ((section.flags & SHF_ALLOC) == 0 || section.size == 0) {
            continue;
        }
        const auto kind = section.type == SHT_NOBITS             ? ModuleSection::Kind::Zeroed
                          : (section.flags & SHF_EXECINSTR) != 0 ? ModuleSection::Kind::Code
                          : (section.flags & SHF_WRITE) != 0     ? ModuleSection::Kind::Data
                                                                 : ModuleSection::Kind::ReadOnly;
        image.sections.push_back({section.name, section.address + base, section.size, kind});
    }
    image.symbols = symbolsOf(file, sections, base);
    return image;
}

namespace {

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ModuleFileError(0, "cannot open " + path.string());
    }
    // Binary mode keeps every byte as stored.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// User and kernel modules both go to the one base.
ModuleImage readModuleFile(std::span<const uint8_t> bytes, uint32_t base) {
    return readModuleFile(bytes, ModulePlacement{base, base});
}

ModuleImage readModuleFile(const std::filesystem::path& path, ModulePlacement placement) {
    return readModuleFile(readWholeFile(path), placement);
}

ModuleImage readModuleFile(const std::filesystem::path& path, uint32_t base) {
    return readModuleFile(readWholeFile(path), base);
}

// Symbols only, for any ELF file. It checks just the signature and returns an empty list instead
// of throwing when the file is foreign, bad or truncated.
std::vector<ModuleSymbol> readElfSymbols(std::span<const uint8_t> bytes, uint32_t base) {
    try {
        const FileReader file(bytes);
        file.need(0, ELF_HEADER_SIZE, "the ELF header");
        if (file.u32(0, "") != 0x464C457F) {
            return {};
        }
        return symbolsOf(file, readSections(file), base);
    } catch (const ModuleFileError&) {
        return {};
    }
}

}  // namespace sim
