// The files this quern installs: the module file carried inside the program (when the build had
// the console's cross compiler) or one a person gives, and the emulator's plug-in description;
// and what a module file found on a stick is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quern::install {

// The module file this build made, carried inside the program; empty when the build had no
// console cross compiler.
std::span<const uint8_t> carriedModuleFile();
// The emulator's plugin.ini (target/host/plugin.ini), carried inside the program.
std::span<const uint8_t> carriedPluginDescription();

// SHA-256 in lower-case hexadecimal.
std::string sha256Hex(std::span<const uint8_t> bytes);

// What a file meant as the module file is.
struct ModuleIdentity {
    bool loads = false;   // the console's loader (as the simulated console reads it) accepts it
    std::string problem;  // why not, when it does not
    bool ours = false;    // it is this plug-in (its module information names it)
    std::string name;     // as its module information names it, without quotes
    std::string version;  // "1.1"
};
ModuleIdentity identifyModule(std::span<const uint8_t> bytes);

// The module file to install: `given` read and checked to be this plug-in's module file, or
// the one carried. Throws UsageError when there is neither, std::runtime_error naming the file
// when it is not this plug-in's module file.
std::vector<uint8_t> moduleToInstall(const std::optional<std::filesystem::path>& given);

// The module file to compare a stick's with: `given`, else the carried one; empty when neither.
std::vector<uint8_t> moduleToCompare(const std::optional<std::filesystem::path>& given);

}  // namespace quern::install
