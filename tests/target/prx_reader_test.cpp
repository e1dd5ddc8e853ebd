// Reads the console's module file byte by byte, on its own terms (none of the converter's code),
// and checks every fact its loader relies on.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Set by main from the command line before the tests run, so each PrxFile fixture reads the file
// named there.
const char* prxPath = nullptr;

// One ELF32 section header, its name resolved from the section name table.
struct Section {
    std::string name;
    uint32_t type, flags, address, offset, size, link, info;
};

struct Symbol {
    std::string name;
    uint32_t value;
    uint8_t kind;  // 2: function
    uint16_t section;
};

// Reads the whole file into memory and decodes little-endian fields on demand. Every read goes
// through vector::at, so an offset past the end throws std::out_of_range and fails the test
// instead of reading outside the file.
class Prx {
  public:
    explicit Prx(const char* path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool empty() const { return bytes_.empty(); }
    size_t size() const { return bytes_.size(); }

    uint32_t u8(size_t at) const { return bytes_.at(at); }
    uint32_t u16(size_t at) const { return u8(at) | u8(at + 1) << 8; }
    uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
    // Reads a zero-terminated string; the bounds-checked test in the condition guards the
    // unchecked read after it.
    std::string text(size_t at) const {
        std::string s;
        while (bytes_.at(at) != 0) {
            s += static_cast<char>(bytes_[at++]);
        }
        return s;
    }

    // The file offset of a loaded address: the one segment starts at address 0.
    size_t fileOffset(uint32_t address) const { return u32(u32(28) + 4) + address; }
    // A loaded word, read through the segment's file offset.
    uint32_t word(uint32_t address) const { return u32(fileOffset(address)); }

    // Section headers are found from e_shoff at 32 and e_shnum at 48, 40 bytes each. Names are
    // filled in a second pass because the name table, found through e_shstrndx at 50, is itself
    // one of the sections.
    std::vector<Section> sections() const {
        std::vector<Section> all;
        const uint32_t table = u32(32);
        const uint32_t count = u16(48);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = table + i * 40;
            all.push_back({"", u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20),
                           u32(at + 24), u32(at + 28)});
        }
        const Section& names = all.at(u16(50));
        for (uint32_t i = 0; i < count; ++i) {
            all[i].name = text(names.offset + u32(table + i * 40));
        }
        return all;
    }
    std::optional<Section> section(const std::string& name) const {
        for (const Section& s : sections()) {
            if (s.name == name) {
                return s;
            }
        }
        return std::nullopt;
    }
    // Collects symbols from every section of type 2, the symbol table. Each name is taken from the
    // string table its header links to, and the kind is the low nibble of st_info.
    std::vector<Symbol> symbols() const {
        std::vector<Symbol> all;
        for (const Section& s : sections()) {
            if (s.type != 2) {
                continue;
            }
            const Section strings = sections().at(s.link);
            for (uint32_t at = s.offset; at < s.offset + s.size; at += 16) {
                all.push_back({text(strings.offset + u32(at)), u32(at + 4),
                               static_cast<uint8_t>(u8(at + 12) & 0xF),
                               static_cast<uint16_t>(u16(at + 14))});
            }
        }
        return all;
    }
    // The first symbol of that name. When there is none it records a failure and returns
    // 0xFFFFFFFF, so the test goes on and reports its other checks.
    uint32_t symbol(const std::string& name) const {
        for (const Symbol& s : symbols()) {
            if (s.name == name) {
                return s.value;
            }
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0xFFFFFFFF;
    }
    // The function that starts at `address` in the section.
    std::string functionAt(uint32_t address, const std::string& sectionName) const {
        // Only a function-type symbol at exactly that address in that section counts; an empty
        // name makes the caller's identifier check fail.
        for (const Symbol& s : symbols()) {
            if (s.value == address && s.kind == 2 && s.section < sections().size() &&
                sections()[s.section].name == sectionName) {
                return s.name;
            }
        }
        return "";
    }
    bool within(uint32_t address, const std::string& sectionName) const {
        const auto s = section(sectionName);
        // Half-open range: the section's end address itself is outside.
        return s && address >= s->address && address < s->address + s->size;
    }

  private:
    std::vector<uint8_t> bytes_;
};

// The first four bytes of the name's SHA-1, read little-endian.
uint32_t nid(const std::string& name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr);
    return digest[0] | digest[1] << 8 | digest[2] << 16 | static_cast<uint32_t>(digest[3]) << 24;
}

// Why the ELF header's flags say the code was built for another calling convention than the
// console's (32-bit EABI, as the build compiles it: arguments 5 to 8 in $t0 to $t3); empty when
// they say EABI. A file built for o32 passes arguments 5 and 6 on the stack, where the console's
// system calls never look.
std::string abiProblem(uint32_t flags) {
    // The ABI field is bits 12 to 15 of the flags; the n32 flag is checked first and wins whatever
    // that field holds.
    constexpr uint32_t ABI_MASK = 0x0000F000;
    constexpr uint32_t ABI_EABI32 = 0x00003000;
    constexpr uint32_t ABI2_N32 = 0x00000020;
    const uint32_t abi = flags & ABI_MASK;
    if ((flags & ABI2_N32) != 0) {
        return "n32 (EF_MIPS_ABI2 is set)";
    }
    switch (abi) {
        case ABI_EABI32:
            return "";
        case 0x1000:
            return "o32";
        case 0x2000:
            return "o64";
        case 0x4000:
            return "64-bit EABI";
        case 0:
            return "no ABI named (o32 as the assembler leaves it)";
        default:
            // An unnamed field value, e.g. 0x5000, is reported as "ABI field 5".
            return "ABI field " + std::to_string(abi >> 12);
    }
}

// The fixture's Prx is built per test, after main has set prxPath. SetUp stops the test at once
// when the file could not be read.
class PrxFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(prx.empty()) << "cannot read " << prxPath; }
    Prx prx{prxPath};
};

// These constants are compared again against the words of the module file's export table.
TEST(Nid, IsTheFirstFourBytesOfTheNamesSha1LittleEndian) {
    EXPECT_EQ(nid("sceIoOpen"), 0x109F50BCu);
    EXPECT_EQ(nid("module_start"), 0xD632ACDBu);
    EXPECT_EQ(nid("module_stop"), 0xCEE8593Cu);
    EXPECT_EQ(nid("module_info"), 0xF01D73A7u);
}

TEST(AbiFlags, OnlyTheConsolesCallingConventionIsAccepted) {
    const struct {
        uint32_t flags;
        const char* problem;
    } cases[] = {
        {0x10003001, ""},  // mips2, 32-bit EABI, noreorder: what the build makes
        {0x10003000, ""},
        {0x10001001, "o32"},
        {0x10000001, "no ABI named (o32 as the assembler leaves it)"},
        {0x10000021, "n32 (EF_MIPS_ABI2 is set)"},
        {0x10002001, "o64"},
        {0x10004001, "64-bit EABI"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(abiProblem(c.flags), c.problem) << std::hex << c.flags;
    }
}

TEST_F(PrxFile, IsBuiltForTheConsolesCallingConvention) {
    const uint32_t flags = prx.u32(36);
    EXPECT_EQ(abiProblem(flags), "") << "ELF flags 0x" << std::hex << flags;
}

TEST_F(PrxFile, HeaderAndTheOneSegment) {
    EXPECT_EQ(prx.u32(0), 0x464C457Fu) << "ELF magic";
    EXPECT_EQ(prx.u8(4), 1u) << "32-bit";
    EXPECT_EQ(prx.u8(5), 1u) << "little-endian";
    EXPECT_EQ(prx.u16(16), 0xFFA0u) << "the console's module type";
    EXPECT_EQ(prx.u16(18), 8u) << "MIPS";
    // The ELF entry point must be module_start's address.
    EXPECT_EQ(prx.u32(24), prx.symbol("module_start")) << "entry";
    // Asserted, not expected, because fileOffset and every later check assume the single segment.
    ASSERT_EQ(prx.u16(44), 1u) << "one program header";
    const uint32_t header = prx.u32(28);
    EXPECT_EQ(prx.u32(header), 1u) << "loadable";
    EXPECT_EQ(prx.u32(header + 8), 0u) << "at address 0";
    const size_t infoOffset = prx.fileOffset(prx.symbol("module_info"));
    // The segment's physical address field carries the module information's file offset with the
    // top bit set.
    EXPECT_EQ(prx.u32(header + 12), infoOffset | 0x80000000u)
        << "module information offset, kernel bit";
    EXPECT_EQ(prx.section(".rodata.sceModuleInfo")->offset, infoOffset);
    // The segment's file bytes must lie within the file.
    EXPECT_LE(prx.u32(header + 4) + prx.u32(header + 16), prx.size());
}

TEST_F(PrxFile, ModuleInformationRecord) {
    const uint32_t info = prx.symbol("module_info");
    EXPECT_EQ(info % 16, 0u) << "16-byte aligned";
    EXPECT_EQ(prx.section(".rodata.sceModuleInfo")->size, 52u);
    const size_t at = prx.fileOffset(info);
    EXPECT_EQ(prx.u16(at), 0x1000u);
    EXPECT_EQ(prx.u8(at + 2), 1u) << "minor";
    EXPECT_EQ(prx.u8(at + 3), 1u) << "major";
    const char name[28] = "\"Quernsteadfold\"";
    // All 28 name bytes are compared, so the bytes after the text must be zero.
    for (size_t i = 0; i < sizeof name; ++i) {
        EXPECT_EQ(prx.u8(at + 4 + i), static_cast<uint8_t>(name[i])) << "name byte " << i;
    }
    // Then the gp value, and the start and end addresses of the export and import tables.
    EXPECT_EQ(prx.u32(at + 32), prx.symbol("_gp"));
    const auto exports = prx.section(".lib.ent");
    const auto imports = prx.section(".lib.stub");
    ASSERT_TRUE(exports && imports);
    EXPECT_EQ(prx.u32(at + 36), exports->address);
    EXPECT_EQ(prx.u32(at + 40), exports->address + exports->size);
    EXPECT_EQ(prx.u32(at + 44), imports->address);
    EXPECT_EQ(prx.u32(at + 48), imports->address + imports->size);
}

TEST_F(PrxFile, ExportTablePointsAtTheRealFunctions) {
    const auto exports = prx.section(".lib.ent");
    ASSERT_TRUE(exports);
    ASSERT_EQ(exports->size, 16u) << "one entry of four words";
    const uint32_t entry = exports->address;
    EXPECT_EQ(prx.word(entry), 0u) << "nameless system library";
    EXPECT_EQ(prx.u16(prx.fileOffset(entry + 4)), 0u) << "version";
    EXPECT_EQ(prx.u16(prx.fileOffset(entry + 6)), 0x8000u) << "attributes";
    EXPECT_EQ(prx.u8(prx.fileOffset(entry + 8)), 4u) << "entry size in words";
    EXPECT_EQ(prx.u8(prx.fileOffset(entry + 9)), 1u) << "variables";
    EXPECT_EQ(prx.u16(prx.fileOffset(entry + 10)), 2u) << "functions";
    // The table holds three identifiers, two functions then one variable, followed by their three
    // addresses in the same order.
    const uint32_t table = prx.word(entry + 12);
    EXPECT_TRUE(prx.within(table, ".rodata.sceResident"));
    EXPECT_EQ(prx.word(table), 0xD632ACDBu);
    EXPECT_EQ(prx.word(table + 4), 0xCEE8593Cu);
    EXPECT_EQ(prx.word(table + 8), 0xF01D73A7u);
    EXPECT_EQ(prx.word(table + 12), prx.symbol("module_start"));
    EXPECT_EQ(prx.word(table + 16), prx.symbol("module_stop"));
    EXPECT_EQ(prx.word(table + 20), prx.symbol("module_info"));
    EXPECT_TRUE(prx.within(prx.symbol("module_start"), ".text"));
    EXPECT_TRUE(prx.within(prx.symbol("module_stop"), ".text"));
}

TEST_F(PrxFile, EachImportEntryWithItsLibraryNidsAndStubs) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"IoFileMgrForUser",
         {"sceIoOpen", "sceIoRead", "sceIoLseek", "sceIoClose", "sceIoDopen", "sceIoDread",
          "sceIoDclose", "sceIoRename"}},
        {"sceDisplay", {"sceDisplayGetMode", "sceDisplayGetFrameBuf", "sceDisplayWaitVblankStart"}},
        {"sceCtrl", {"sceCtrlPeekBufferPositive"}},
        {"ThreadManForUser",
         {"sceKernelCreateThread", "sceKernelStartThread", "sceKernelDelayThread"}},
        {"UtilsForUser", {"sceKernelLibcClock"}},
        // Asked only around a switch: USB mass storage, and the lock that holds off a sleep.
        {"sceUsb", {"sceUsbGetState"}},
        {"sceSuspendForUser", {"sceKernelPowerLock", "sceKernelPowerUnlock"}},
    };
    const auto stubs = prx.section(".lib.stub");
    ASSERT_TRUE(stubs);
    // Import entries are five words, 20 bytes each, one per expected library.
    ASSERT_EQ(stubs->size, expected.size() * 20);
    std::map<std::string, std::vector<std::string>> found;
    std::map<std::string, std::set<uint32_t>> identifiers;
    for (uint32_t entry = stubs->address; entry < stubs->address + stubs->size; entry += 20) {
        const uint32_t namePointer = prx.word(entry);
        ASSERT_TRUE(prx.within(namePointer, ".rodata.sceResident"));
        const std::string library = prx.text(prx.fileOffset(namePointer));
        SCOPED_TRACE(library);
        EXPECT_EQ(prx.u16(prx.fileOffset(entry + 4)), 0u) << "version";
        EXPECT_EQ(prx.u16(prx.fileOffset(entry + 6)), 0x4009u) << "attributes";
        EXPECT_EQ(prx.u8(prx.fileOffset(entry + 8)), 5u) << "entry size in words";
        EXPECT_EQ(prx.u8(prx.fileOffset(entry + 9)), 0u) << "variables";
        const uint32_t count = prx.u16(prx.fileOffset(entry + 10));
        const uint32_t nids = prx.word(entry + 12);
        const uint32_t stubCode = prx.word(entry + 16);
        EXPECT_TRUE(prx.within(nids, ".rodata.sceNid"));
        EXPECT_TRUE(prx.within(stubCode, ".sceStub.text"));
        // Each stub is eight bytes. Its address must carry a function symbol whose identifier
        // equals the word at the same index in the identifier table, and whose code is "jr $ra;
        // nop".
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t stub = stubCode + 8 * i;
            const std::string function = prx.functionAt(stub, ".sceStub.text");
            found[library].push_back(function);
            EXPECT_EQ(prx.word(nids + 4 * i), nid(function)) << function;
            EXPECT_TRUE(identifiers[library].insert(prx.word(nids + 4 * i)).second)
                << function << ": one identifier imported twice";
            EXPECT_EQ(prx.word(stub), 0x03E00008u) << function << ": jr $ra";
            EXPECT_EQ(prx.word(stub + 4), 0u) << function << ": nop";
        }
    }
    // std::map compares each library's vector in order, so the stubs must also appear in the
    // expected order.
    EXPECT_EQ(found, expected);
}

TEST_F(PrxFile, RelocationsAreInTheConsolesFormOnly) {
    size_t relocations = 0;
    for (const Section& s : prx.sections()) {
        SCOPED_TRACE(s.name);
        EXPECT_NE(s.type, 9u) << "no ordinary relocation section is left";
        if (s.type != 0x700000A0) {
            continue;
        }
        uint32_t previousType = 0;
        // Each 8-byte record is an offset and an info word: the type in the low byte, the other
        // bytes required zero.
        for (uint32_t at = s.offset; at < s.offset + s.size; at += 8) {
            const uint32_t info = prx.u32(at + 4);
            const uint32_t type = info & 0xFF;
            EXPECT_EQ(info >> 8, 0u) << "segment bytes 0";
            EXPECT_TRUE(type == 0 || type == 1 || type == 2 || type == 4 || type == 5 || type == 6)
                << type;
            // Pairing runs both ways: an HI16 must be followed by an LO16, and an LO16 must come
            // right after an HI16.
            if (previousType == 5) {
                EXPECT_EQ(type, 6u) << "HI16 directly followed by its LO16";
            }
            if (type == 6) {
                EXPECT_EQ(previousType, 5u) << "LO16 directly after its own HI16";
            }
            // Each relocated offset must lie below the end of .bss.
            EXPECT_LT(prx.u32(at), prx.section(".bss")->address + prx.section(".bss")->size);
            previousType = type;
            ++relocations;
        }
        // An HI16 as a section's last record has no LO16 to pair with.
        EXPECT_NE(previousType, 5u) << "HI16 at the end of a section";
    }
    EXPECT_GT(relocations, 0u);
}

TEST_F(PrxFile, NoSymbolIsLeftUndefined) {
    const auto symbols = prx.symbols();
    ASSERT_GT(symbols.size(), 1u);
    // Index 0 is the null symbol; every later symbol must name a section, since section 0 means
    // undefined.
    for (size_t i = 1; i < symbols.size(); ++i) {
        EXPECT_NE(symbols[i].section, 0u) << symbols[i].name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argv, so exactly the module path must
    // remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE.prx\n", argv[0]);
        return 2;
    }
    prxPath = argv[1];
    return RUN_ALL_TESTS();
}
