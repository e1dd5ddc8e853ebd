/*
 * Builds and reads back a throwaway Memory Stick tree below a temporary root. Every operation goes
 * through path(), which appends the relative path to root(). file() creates missing parent folders
 * before writing, so a test can write a deep path in one call. snapshot() and pspFolders() read
 * the tree back so a test can compare it before and after.
 */
#include "temp_stick.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace testing_support {

void TempStick::folder(std::string_view relative) const {
    fs::create_directories(path(relative));
}

void TempStick::file(std::string_view relative, std::string_view content) const {
    const fs::path target = path(relative);
    fs::create_directories(target.parent_path());
    // Binary mode writes the content byte for byte, and an existing file is truncated.
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void TempStick::saveFolder(std::string_view name, std::string_view settings) const {
    const std::string base = "PSP/" + std::string(name);
    file(base + "/GAME0001/DATA.BIN", "save data of " + std::string(name));
    // Without settings no profile.infos is written, so a test can make a save folder without one.
    if (!settings.empty()) {
        file(base + "/XELQ20110315/profile.infos", settings);
    }
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, which gives the empty result the header
    // promises.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string TempStick::read(std::string_view relative) const {
    return fileText(path(relative));
}

bool TempStick::exists(std::string_view relative) const {
    return fs::exists(path(relative));
}

std::map<std::string, std::string> TempStick::snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        // Symlinks are skipped, and keys are root-relative so snapshots of two sticks compare
        // equal.
        if (!entry.is_symlink() && entry.is_regular_file()) {
            const std::string relative = fs::relative(entry.path(), root()).string();
            files[relative] = read(relative);
        }
    }
    return files;
}

std::vector<std::string> TempStick::pspFolders() const {
    std::vector<std::string> names;
    // A missing PSP folder makes directory_iterator throw std::filesystem::error.
    for (const auto& entry : fs::directory_iterator(path("PSP"))) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support
