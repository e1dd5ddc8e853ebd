// elf2prx INPUT.elf OUTPUT.prx: makes the console's module file from the linked module.
#include <fstream>
#include <iostream>
#include <iterator>

#include "elf2prx.h"

// Exits with 2 on wrong usage, 1 when the input cannot be read, the output cannot be written or
// the input is rejected, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: elf2prx INPUT.elf OUTPUT.prx\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "elf2prx: cannot read " << argv[1] << "\n";
        return 1;
    }
    // Reads the whole input into memory as raw bytes.
    const std::vector<uint8_t> elf{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    try {
        prx::ConversionReport report;
        const std::vector<uint8_t> prx = prx::convertToPrx(elf, &report);
        // Opened only after the conversion succeeded, so a rejected input creates no output file.
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(prx.data()),
                  static_cast<std::streamsize>(prx.size()));
        // A failed open also shows up here, because writing to a failed stream keeps it in the
        // failed state.
        if (!out) {
            std::cerr << "elf2prx: cannot write " << argv[2] << "\n";
            return 1;
        }
        std::cout << argv[2] << ": " << prx.size() << " bytes, module information at offset "
                  << report.moduleInfoOffset
                  << (report.kernelModule ? " (kernel module)" : " (user module)") << ", "
                  << report.relocationsKept << " relocations kept, " << report.relocationsDropped
                  << " dropped\n";
    } catch (const prx::FormatError& error) {
        std::cerr << "elf2prx: " << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
