// The loader of the module file: where it places the segment, how it relocates it, what it finds
// through the module information record, and the files it refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "guest_module.h"
#include "module_file_bytes.h"
#include "module_runs.h"

namespace {

using sim::ModuleFileError;
using sim::ModuleImage;
using testing_support::ModuleFileBytes;

// Passing a bare base to readModuleFile places the module at that address, whatever its attributes
// say.
constexpr uint32_t BASE = sim::GUEST_MODULE_BASE;

TEST(ModuleFile, FindsTheRecordsEntryPointsAndImportsOfTheShippedFile) {
    const ModuleFileBytes file;
    const ModuleImage image = sim::readModuleFile(file.bytes, BASE);

    EXPECT_EQ(image.name, "\"Quernsteadfold\"");
    EXPECT_EQ(image.attributes, 0x1000);
    EXPECT_EQ(image.versionMajor, 1);
    EXPECT_EQ(image.versionMinor, 1);
    // The record is expected at its linked section address moved by BASE, so this also shows the
    // loader reports it relocated.
    EXPECT_EQ(image.moduleInfo, BASE + file.section(".rodata.sceModuleInfo").address);
    ASSERT_NE(image.findSymbol("module_start"), nullptr);
    EXPECT_EQ(image.moduleStart, image.findSymbol("module_start")->address);
    // moduleStop is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(image.moduleStop);
    EXPECT_EQ(*image.moduleStop, image.findSymbol("module_stop")->address);

    // Every import, by library, with its stub where the symbol of that name lies.
    std::map<std::string, int> perLibrary;
    for (const sim::ModuleImport& import : image.imports) {
        ++perLibrary[import.library];
        // Each stub must be the exact start of the symbol that symbolAt finds there, not an
        // address inside it.
        EXPECT_EQ(image.symbolAt(import.stub)->address, import.stub);
    }
    // These counts add up to 19 imports, which the stub range below checks at 8 bytes per stub: 19
    // × 8 = 152 bytes.
    EXPECT_EQ(perLibrary, (std::map<std::string, int>{{"IoFileMgrForUser", 8},
                                                      {"ThreadManForUser", 3},
                                                      {"UtilsForUser", 1},
                                                      {"sceCtrl", 1},
                                                      {"sceDisplay", 3},
                                                      {"sceSuspendForUser", 2},
                                                      {"sceUsb", 1}}));
    EXPECT_EQ(image.stubsEnd - image.stubsBegin, 19u * 8);
    // The image's memory spans the segment's memory size, which includes the zeroed part that the
    // file itself does not hold.
    EXPECT_EQ(image.memory.size(), file.segmentMemorySize());
    EXPECT_GT(image.sizeOf(sim::ModuleSection::Kind::Code), 0u);
    // The zeroed part must be larger than the whole profile table, so the table lies in it.
    EXPECT_GT(image.sizeOf(sim::ModuleSection::Kind::Zeroed), sizeof(Profile) * MAX_PROFILES);
}

// The module information record's kernel attribute decides where the console's loader puts
// the module: ours in kernel memory, a user module (the attribute cleared) in user memory.
TEST(ModuleFile, AKernelModuleIsPlacedInKernelMemoryAnyOtherInUserMemory) {
    // The user base is BASE and the kernel base is the second kernel place, so the two outcomes
    // have different addresses.
    const sim::ModulePlacement placement{BASE, sim::GUEST_KERNEL_MODULE_BASES[1]};
    ModuleFileBytes file;
    EXPECT_EQ(sim::readModuleFile(file.bytes, placement).base, placement.kernelBase);
    // Zeroing the first 16-bit half of the module information record clears the kernel attribute,
    // and the same file then lands at the user base.
    file.setHalf(file.section(".rodata.sceModuleInfo").offset, 0);
    EXPECT_EQ(sim::readModuleFile(file.bytes, placement).base, placement.userBase);
}

// Each relocation read from the file on its own, and the word it changes checked against what
// the placed module holds: the address as linked plus the base, for every one of them, at the
// user module's base and at each place in kernel memory.
class Relocation : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Relocation, EveryRelocationMovesItsAddressByTheBase) {
    const uint32_t base = GetParam();
    const ModuleFileBytes file;
    const ModuleImage image = sim::readModuleFile(file.bytes, base);
    const auto relocations = file.relocations();
    // More than 100 relocations are required, so the checks below cannot pass by finding almost
    // nothing to check.
    ASSERT_GT(relocations.size(), 100u);
    int pairs = 0;
    int carries = 0;
    for (size_t i = 0; i < relocations.size(); ++i) {
        const auto [offset, type] = relocations[i];
        // The word as linked comes from the file's segment and the word as placed from the image,
        // both at the same segment offset.
        const uint32_t linked = file.segmentWord(offset);
        const uint32_t placed = testing_support::wordAt(image.memory, offset);
        switch (type) {
            case 2:  // R_MIPS_32
                EXPECT_EQ(placed, linked + base) << "at " << offset;
                break;
            case 4:  // R_MIPS_26: a jump within the module's 256 MiB region
                // The low 26 bits hold a word index, and shifted left by 2 they give the low 28
                // bits of a byte address. The comparison is therefore taken modulo 256 MiB: with a
                // field of 0x40 (byte 0x100) and a base of 0x88000000, the placed field must give
                // 0x08000100.
                EXPECT_EQ((placed & 0x03FFFFFF) << 2,
                          (((linked & 0x03FFFFFF) << 2) + base) & 0x0FFFFFFF)
                    << "at " << offset;
                break;
            case 5: {  // R_MIPS_HI16 and the LO16 that follows it
                ASSERT_LT(i + 1, relocations.size());
                const uint32_t loOffset = relocations[i + 1].first;
                const auto address = [](uint32_t hi, uint32_t lo) {
                    // The LO16 half is sign-extended before it is added. With hi 0x0001 and lo
                    // 0x8000 the address is 0x10000 + 0xFFFF8000 = 0x8000, so the HI16 must absorb
                    // any carry out of the lower half.
                    return (hi << 16) + static_cast<uint32_t>(static_cast<int16_t>(lo & 0xFFFF));
                };
                const uint32_t before = address(linked, file.segmentWord(loOffset));
                const uint32_t after =
                    address(placed, testing_support::wordAt(image.memory, loOffset));
                EXPECT_EQ(after, before + base) << "the pair at " << offset << " and " << loOffset;
                ++pairs;
                // Where each half moved on its own by its half of the base would be wrong.
                const uint32_t apart =
                    address(linked + (base >> 16), file.segmentWord(loOffset) + (base & 0xFFFF));
                carries += apart != before + base;
                // The LO16 was consumed together with its HI16, so it is skipped. A LO16 reached
                // on its own falls to the default case and fails.
                ++i;
                break;
            }
            default:
                ADD_FAILURE() << "a relocation of type " << type << " at " << offset;
        }
    }
    EXPECT_GT(pairs, 20);
    // The expected carry counts depend on each base's low half: at the second kernel place every
    // pair must carry, while at the other bases the pairs must include both kinds.
    if (base == sim::GUEST_KERNEL_MODULE_BASES[1]) {
        EXPECT_EQ(carries, pairs) << "every lower half carries into its upper half";
    } else {
        EXPECT_GT(carries, 0) << "some lower halves carry into their upper half";
        EXPECT_LT(carries, pairs) << "and some do not";
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, Relocation,
                         ::testing::Values(BASE, sim::GUEST_KERNEL_MODULE_BASES[0],
                                           sim::GUEST_KERNEL_MODULE_BASES[1]),
                         [](const ::testing::TestParamInfo<uint32_t>& base) {
                             // Eleven characters are needed at most: "At", eight hex digits and
                             // the terminator. A base of 0x08804000 is named At08804000.
                             char name[16];
                             std::snprintf(name, sizeof name, "At%08X", base.param);
                             return std::string(name);
                         });

// A file the console could not load is refused with the problem and where it lies; nothing of it
// is placed.
struct BrokenFile {
    const char* what;
    // Changes the file in place to make it unloadable.
    std::function<void(ModuleFileBytes&)> breakIt;
    std::string expected;  // in the message
    // This is evaluated on the intact file, because breaking it can remove or move what the offset
    // is found from.
    std::function<uint64_t(const ModuleFileBytes&)> offset;
};

class RefusedFile : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(RefusedFile, IsRefusedWithTheProblemAndItsOffset) {
    ModuleFileBytes file;
    const BrokenFile& broken = GetParam();
    // The offset must be taken before breakIt runs: replacing SCE_IO_READ, for instance, leaves no
    // such word for offsetOfWord to find afterwards.
    const uint64_t expectedOffset = broken.offset(file);
    broken.breakIt(file);
    try {
        // This call must throw, so returning from it counts as a failure.
        sim::readModuleFile(file.bytes, BASE);
        ADD_FAILURE() << broken.what << " was loaded";
    } catch (const ModuleFileError& error) {
        EXPECT_NE(std::string(error.what()).find(broken.expected), std::string::npos)
            << error.what();
        EXPECT_EQ(error.offset(), expectedOffset) << error.what();
    }
}

// A whole-file reader does not check what only binding checks; these need a console.
TEST(ModuleFile, AnImportNoOperationAnswersIsRefusedWhenBound) {
    // Two cases are covered: a library name that no console library has, and the first imported
    // identifier replaced by one that no function answers to.
    for (const bool wrongLibrary : {false, true}) {
        ModuleFileBytes file;
        const uint32_t nidAt = file.section(".rodata.sceNid").offset;
        if (wrongLibrary) {
            file.replaceString("sceCtrl", "sceCtrX");
        } else {
            file.setWord(nidAt, 0x12345678);
        }
        // The whole-file reader accepts both broken files, and only the GuestModule constructor,
        // which binds the imports against the console, refuses them.
        const ModuleImage image = sim::readModuleFile(file.bytes, BASE);
        testing_support::TempStick stick;
        sim::Console console(stick.root());
        try {
            sim::GuestModule module(console, image);
            ADD_FAILURE() << "an unknown import was bound";
        } catch (const ModuleFileError& error) {
            const std::string message = error.what();
            if (wrongLibrary) {
                EXPECT_NE(message.find("no library sceCtrX"), std::string::npos) << message;
            } else {
                EXPECT_NE(message.find("has no function with identifier 0x12345678"),
                          std::string::npos)
                    << message;
                // Only the identifier case checks an offset: the first word of .rodata.sceNid,
                // where the replaced identifier lies.
                EXPECT_EQ(error.offset(), nidAt);
            }
        }
    }
}

// The ELF header keeps its 16-bit e_type at byte 16. Value 2 is ELF's executable type, which the
// loader refuses.
const uint32_t ELF_TYPE_AT = 16;
// The identifiers of sceIoOpen and sceIoRead, both of IoFileMgrForUser.
const uint32_t SCE_IO_OPEN = 0x109F50BC;
const uint32_t SCE_IO_READ = 0x6A638D83;

INSTANTIATE_TEST_SUITE_P(
    Loader, RefusedFile,
    ::testing::Values(
        BrokenFile{"a truncated header", [](ModuleFileBytes& f) { f.bytes.resize(40); },
                   "truncated", [](const ModuleFileBytes&) -> uint64_t { return 0; }},
        BrokenFile{"a file that is not ELF", [](ModuleFileBytes& f) { f.bytes[1] = 'X'; },
                   "not an ELF file", [](const ModuleFileBytes&) -> uint64_t { return 0; }},
        BrokenFile{"the linked file before conversion",
                   [](ModuleFileBytes& f) { f.setHalf(ELF_TYPE_AT, 2); }, "ELF type 0x2",
                   [](const ModuleFileBytes&) -> uint64_t { return ELF_TYPE_AT; }},
        BrokenFile{"a segment cut short",
                   [](ModuleFileBytes& f) { f.bytes.resize(f.segmentOffset() + 100); }, "truncated",
                   [](const ModuleFileBytes& f) -> uint64_t { return f.segmentOffset(); }},
        BrokenFile{"a relocation type the console lacks",
                   [](ModuleFileBytes& f) { f.setRelocationType(0, 9); }, "relocation type 9",
                   [](const ModuleFileBytes& f) -> uint64_t { return f.relocationAt(0) + 4; }},
        BrokenFile{"a relocation outside the module",
                   [](ModuleFileBytes& f) { f.setWord(f.relocationAt(0), 0x00FFFFF0); },
                   "outside the module",
                   [](const ModuleFileBytes& f) -> uint64_t { return f.relocationAt(0); }},
        BrokenFile{
            "a HI16 without its LO16",
            [](ModuleFileBytes& f) { f.setRelocationType(f.firstRelocationOfType(5) + 1, 0); },
            "not directly followed by its LO16",
            [](const ModuleFileBytes& f) -> uint64_t {
                // With the entry after the first HI16 set to type 0, the error points at that
                // HI16's own entry.
                return f.relocationAt(f.firstRelocationOfType(5));
            }},
        BrokenFile{"a LO16 without its HI16",
                   [](ModuleFileBytes& f) { f.setRelocationType(f.firstRelocationOfType(5), 0); },
                   "the LO16 relocation has no HI16 directly before it",
                   [](const ModuleFileBytes& f) -> uint64_t {
                       // With the first HI16 set to type 0, the LO16 that followed it is left
                       // alone and is reported at its own entry.
                       return f.relocationAt(f.firstRelocationOfType(5) + 1);
                   }},
        BrokenFile{"one function imported twice",
                   [](ModuleFileBytes& f) { f.replaceWord(SCE_IO_READ, SCE_IO_OPEN); },
                   "identifier 0x109F50BC of IoFileMgrForUser is imported twice",
                   [](const ModuleFileBytes& f) { return f.offsetOfWord(SCE_IO_READ); }},
        BrokenFile{
            "a module information record outside the segment",
            [](ModuleFileBytes& f) { f.setWord(f.programHeader() + 12, 0x80000000 | 0x00FFFF00); },
            "module information record",
            [](const ModuleFileBytes& f) -> uint64_t { return f.programHeader() + 12; }},
        BrokenFile{"no module_start among the exports",
                   [](ModuleFileBytes& f) { f.replaceWord(0xD632ACDB, 0x11111111); },
                   "no module_start",
                   [](const ModuleFileBytes& f) -> uint64_t {
                       // The expected offset lies inside the module information record, not at the
                       // export identifier that was replaced.
                       return f.section(".rodata.sceModuleInfo").offset + 36;
                   }}),
    [](const ::testing::TestParamInfo<BrokenFile>& test) {
        // Descriptions become test names by turning every non-alphanumeric character into an
        // underscore, so "a HI16 without its LO16" becomes a_HI16_without_its_LO16.
        std::string name = test.param.what;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

}  // namespace
