// Save folders as the console's games leave them, made at test time: a PARAM.SFO of the system's
// key/value layout, an icon, the game's data, for the commands that back up, restore, copy and
// delete profiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "temp_stick.h"

namespace testing_support {

// A PARAM.SFO: the 20-byte header ("\0PSF", version 1.1, key and data table offsets, count),
// 16-byte index entries, the keys, then the values (UTF-8, NUL-terminated, padded to 4 bytes).
inline std::string paramSfo(const std::map<std::string, std::string>& values) {
    auto u16 = [](std::string& out, uint32_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8 & 0xFF);
    };
    auto u32 = [&](std::string& out, uint32_t value) {
        u16(out, value & 0xFFFF);
        u16(out, value >> 16);
    };
    std::string index;
    std::string keys;
    std::string data;
    for (const auto& [key, value] : values) {
        const uint32_t length = static_cast<uint32_t>(value.size() + 1);
        const uint32_t maximum = (length + 3) / 4 * 4;
        u16(index, static_cast<uint32_t>(keys.size()));
        u16(index, 0x0204);
        u32(index, length);
        u32(index, maximum);
        u32(index, static_cast<uint32_t>(data.size()));
        keys += key + '\0';
        data += value;
        data.append(maximum - value.size(), '\0');
    }
    while (keys.size() % 4 != 0) {
        keys += '\0';
    }
    std::string file("\0PSF", 4);
    u32(file, 0x00000101);
    u32(file, static_cast<uint32_t>(20 + index.size()));
    u32(file, static_cast<uint32_t>(20 + index.size() + keys.size()));
    u32(file, static_cast<uint32_t>(values.size()));
    return file + index + keys + data;
}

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
    stick.file(base + "/PARAM.SFO", paramSfo({{"CATEGORY", "MS"},
                                              {"SAVEDATA_DIRECTORY", folder},
                                              {"SAVEDATA_DETAIL", title + " — 12:04"},
                                              {"SAVEDATA_TITLE", "Chapter 3"},
                                              {"TITLE", title}}));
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
