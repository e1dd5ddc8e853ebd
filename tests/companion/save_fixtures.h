// Save folders as the console's games leave them, made at test time: a PARAM.SFO
// (param_sfo_file.h), an icon, the game's data, for the commands that back up, restore, copy and
// delete profiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "param_sfo_file.h"
#include "temp_stick.h"

namespace testing_support {

// `size` bytes that no compressor shrinks, the same for the same seed.
inline std::string noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A save folder under the profile folder `profile`: PARAM.SFO with the titles given, an icon,
// and `dataBytes` of the game's data.
inline void saveOfGame(const TempStick& stick, const std::string& profile,
                       const std::string& folder, const std::string& title, size_t dataBytes,
                       uint32_t seed) {
    const std::string base = "PSP/" + profile + "/" + folder;
    const std::vector<uint8_t> sfo = saveParamSfo(folder, title, "Chapter 3", title + " — 12:04");
    stick.file(base + "/PARAM.SFO", std::string(sfo.begin(), sfo.end()));
    stick.file(base + "/ICON0.PNG", std::string("\x89PNG\r\n\x1A\n", 8) + noise(900, seed + 1));
    stick.file(base + "/DATA.BIN", noise(dataBytes, seed));
}

// Every file and folder below `folder` by its path there, a folder as "/": compare two to show
// two folders are the same, folder for folder and byte for byte.
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        tree[relative] = entry.is_directory() ? "/" : fileText(entry.path());
    }
    return tree;
}

}  // namespace testing_support
