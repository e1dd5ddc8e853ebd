// Turns the module linked at address 0 with its relocations kept into the console's module
// file: ELF type 0xFFA0, one loadable segment whose physical address holds the file offset of
// the module information record, and relocation sections in the console's own form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "elf_format.h"

namespace prx {

struct ConversionReport {
    uint32_t moduleInfoOffset = 0;
    bool kernelModule = false;
    size_t relocationsKept = 0;
    size_t relocationsDropped = 0;
};

// Converts; throws FormatError naming what is wrong with the input.
std::vector<uint8_t> convertToPrx(std::span<const uint8_t> elf, ConversionReport* report = nullptr);

}  // namespace prx
