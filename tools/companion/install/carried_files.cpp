// The files quern installs, put into the program at build time by the assembler's .incbin, so
// that the program is the one file a person needs.
#include <cstdint>
#include <span>

#include "companion/install/module_files.h"

#ifdef _WIN32
// A Windows program's sections are COFF's: read-only data is .rdata, and there is no .hidden.
#define QUERN_CARRY(symbol, path)            \
    asm(".section .rdata,\"dr\"\n"           \
        ".balign 16\n"                       \
        ".globl " #symbol "_begin\n" #symbol \
        "_begin:\n"                          \
        ".incbin \"" path                    \
        "\"\n"                               \
        ".globl " #symbol "_end\n" #symbol   \
        "_end:\n"                            \
        ".text\n")
#else
#define QUERN_CARRY(symbol, path)             \
    asm(".pushsection .rodata." #symbol       \
        ",\"a\"\n"                            \
        ".balign 16\n"                        \
        ".globl " #symbol                     \
        "_begin\n"                            \
        ".hidden " #symbol "_begin\n" #symbol \
        "_begin:\n"                           \
        ".incbin \"" path                     \
        "\"\n"                                \
        ".globl " #symbol                     \
        "_end\n"                              \
        ".hidden " #symbol "_end\n" #symbol   \
        "_end:\n"                             \
        ".popsection\n")
#endif

QUERN_CARRY(quern_plugin_description, QUERN_PLUGIN_DESCRIPTION_PATH);
extern "C" const uint8_t quern_plugin_description_begin[];
extern "C" const uint8_t quern_plugin_description_end[];

#if defined(QUERN_CARRIED_MODULE_PATH)
QUERN_CARRY(quern_module_file, QUERN_CARRIED_MODULE_PATH);
extern "C" const uint8_t quern_module_file_begin[];
extern "C" const uint8_t quern_module_file_end[];
#endif

namespace quern::install {

std::span<const uint8_t> carriedModuleFile() {
#if defined(QUERN_CARRIED_MODULE_PATH)
    return {quern_module_file_begin, quern_module_file_end};
#else
    return {};
#endif
}

std::span<const uint8_t> carriedPluginDescription() {
    return {quern_plugin_description_begin, quern_plugin_description_end};
}

}  // namespace quern::install
