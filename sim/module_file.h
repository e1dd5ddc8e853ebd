// The console's module file (.prx) as its loader reads it: ELF type 0xFFA0, one loadable segment
// linked at address 0, relocations in the console's own form, the module information record
// found through the segment's physical address, and the export and import tables it points at.
// Reading a file places its segment where the console's loader would (a kernel module in kernel
// memory), applies the relocations and finds what the module exports and imports; a file the
// console could not load is refused, nothing runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// Why a module file cannot be loaded, and where in the file the problem lies.
class ModuleFileError : public std::runtime_error {
  public:
    ModuleFileError(uint64_t offset, const std::string& problem);
    uint64_t offset() const { return offset_; }

  private:
    uint64_t offset_;
};

// One imported function: its library, its identifier and the address of its 8-byte stub.
struct ModuleImport {
    std::string library;
    uint32_t nid = 0;
    uint32_t stub = 0;
    uint64_t fileOffset = 0;  // of its identifier in the file
};

struct ModuleSection {
    std::string name;
    uint32_t address = 0;  // in the placed module
    uint32_t size = 0;
    enum class Kind { Code, ReadOnly, Data, Zeroed } kind = Kind::Code;
};

struct ModuleSymbol {
    std::string name;      // as the source spells it, without parameters: "processThread"
    uint32_t address = 0;  // in the placed module
    uint32_t size = 0;
    bool function = false;
};

// A module file placed at `base`, relocated, with its records read.
struct ModuleImage {
    uint32_t base = 0;
    std::vector<uint8_t> memory;  // the segment as loaded: its file bytes, then zeros

    // The module information record.
    uint32_t moduleInfo = 0;
    uint16_t attributes = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    std::string name;
    uint32_t gp = 0;

    // From the export table of the nameless system library.
    uint32_t moduleStart = 0;
    std::optional<uint32_t> moduleStop;

    std::vector<ModuleImport> imports;
    // The stubs' range: every import's 8 bytes lie within [stubsBegin, stubsEnd).
    uint32_t stubsBegin = 0;
    uint32_t stubsEnd = 0;
    std::vector<ModuleSection> sections;  // the loaded ones
    std::vector<ModuleSymbol> symbols;    // from the file's symbol table, if it kept one

    uint32_t end() const { return base + static_cast<uint32_t>(memory.size()); }
    bool contains(uint32_t address, uint32_t length = 1) const;
    // The function or object that holds `address`, if the symbols say.
    const ModuleSymbol* symbolAt(uint32_t address) const;
    const ModuleSymbol* findSymbol(std::string_view wanted) const;
    // Bytes of the loaded sections of one kind.
    uint32_t sizeOf(ModuleSection::Kind kind) const;
};

// Where the console's loader places a module: a kernel module (its information record has the
// kernel attribute, 0x1000) at `kernelBase` in kernel memory, any other at `userBase`.
struct ModulePlacement {
    uint32_t userBase = 0;
    uint32_t kernelBase = 0;
};

// Reads a module file and places it as the console's loader would, or at `base` whatever it
// is. Throws ModuleFileError.
ModuleImage readModuleFile(std::span<const uint8_t> file, ModulePlacement placement);
ModuleImage readModuleFile(const std::filesystem::path& path, ModulePlacement placement);
ModuleImage readModuleFile(std::span<const uint8_t> file, uint32_t base);
ModuleImage readModuleFile(const std::filesystem::path& path, uint32_t base);

// Symbols of a linked ELF file of the module, for naming functions in reports; empty when the
// file cannot be read or has none.
std::vector<ModuleSymbol> readElfSymbols(std::span<const uint8_t> file, uint32_t base);

}  // namespace sim
