// Explains everything the module silently ignores, cuts, clamps or replaces on a Memory Stick:
// settings lines, pictures and folder names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory_stick.h"

namespace quern::check {

enum class Severity {
    Note,     // how the module reads something, worth knowing, nothing wrong
    Problem,  // the module will not do what the file most likely means
};

struct Finding {
    std::string file;  // relative to the stick's root folder
    int line = 0;      // 1-based; 0 when the finding is about the whole file or folder
    Severity severity = Severity::Problem;
    std::string message;
};

// The findings for one profile.infos given as its bytes.
std::vector<Finding> checkSettings(std::string_view file, std::string_view bytes);
// Up to `length` bytes of a file from `start`; fewer at its end.
using BlockSource = std::function<std::string(uint64_t start, size_t length)>;
// The same for a file of `size` bytes read block by block, as the module reads it: a huge file
// is never held whole.
std::vector<Finding> checkSettings(std::string_view file, BlockSource source, uint64_t size);
// The findings for one profile.bmp whose first bytes are `head` and whose whole length is
// `size`: why the module would refuse it. The module decides on the first 34 bytes and the size.
std::vector<Finding> checkPicture(std::string_view file, std::span<const uint8_t> head,
                                  uint64_t size);
inline std::vector<Finding> checkPicture(std::string_view file, std::span<const uint8_t> bytes) {
    return checkPicture(file, bytes, bytes.size());
}
// How many bytes of a picture checkPicture looks at.
constexpr size_t PICTURE_HEAD_SIZE = 34;
// Everything on a stick whose root folder holds PSP/: folders, settings files and pictures, with
// the folders in the order the stick stores them (the order the console lists them in).
// Throws std::runtime_error when `root` is not a stick.
std::vector<Finding> checkStick(
    const std::filesystem::path& root,
    sim::MemoryStick::ListingOrder order = sim::MemoryStick::ListingOrder::AsStored);

// "file:line: problem: message" (or note), one line.
std::string format(const Finding& finding);
bool hasProblems(const std::vector<Finding>& findings);

}  // namespace quern::check
