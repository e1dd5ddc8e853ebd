// Says why the module would refuse a profile picture, in the order in which it tests.
#include <cstdint>

#include "companion/check/check.h"

namespace quern::check {

namespace {

// The module takes only 40 x 40 pictures at 24 bits, so a row is 120 bytes, already a multiple of
// 4 and so without padding.
constexpr int32_t SIZE = 40;
constexpr uint32_t ROW_BYTES = 3 * SIZE;  // 40 pixels of 3 bytes, no fill bytes

// A little-endian 32-bit value at `at`; the span must hold at + 4 bytes. The top byte is widened
// first so its shift by 24 cannot reach the sign bit of an int.
uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::vector<Finding> checkPicture(std::string_view file, std::span<const uint8_t> bytes,
                                  uint64_t size) {
    std::vector<Finding> findings;
    // Adds the single refusing finding and returns the list, so each failed test ends the check
    // there.
    const auto refuse = [&](std::string why) {
        findings.push_back({std::string(file), 0, Severity::Problem,
                            "refused: " + why + "; the box colour is shown instead"});
        return findings;
    };
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
        return refuse("not a BMP file (it does not start with \"BM\")");
    }
    // The fields read below end at offset 33, so both the whole file and the bytes given must
    // reach 34.
    if (size < 34 || bytes.size() < 34) {
        return refuse("the file ends inside its header (" + std::to_string(size) + " bytes)");
    }
    const uint32_t headerSize = le32(bytes, 14);
    const auto width = static_cast<int32_t>(le32(bytes, 18));
    const auto height = static_cast<int32_t>(le32(bytes, 22));
    const uint32_t bitsPerPixel = bytes[28] | bytes[29] << 8;
    const uint32_t compression = le32(bytes, 30);
    // The width and height just read do not apply to a 12-byte header, whose fields are 16-bit, so
    // it is refused before they are tested.
    if (headerSize == 12) {
        return refuse(
            "an old-style BMP with a 12-byte header, whose 16-bit width and height the module "
            "cannot read");
    }
    if (width != SIZE || height != SIZE) {
        // A height of -40 is the one mismatch with its own advice.
        if (width == SIZE && height == -SIZE) {
            return refuse(
                "its rows are stored top row first (height -40); save it bottom row first");
        }
        return refuse("it is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, not 40 x 40");
    }
    if (bitsPerPixel != 24) {
        return refuse(std::to_string(bitsPerPixel) + " bits per pixel, not 24");
    }
    if (compression != 0) {
        return refuse("it is compressed (method " + std::to_string(compression) +
                      "), not stored plainly");
    }
    // Rows are taken to start right after the 14-byte file header and the info header: with a
    // 40-byte header they start at 54, and 54 + 40 * 120 = 4854 bytes are needed.
    const uint64_t rowsStart = 14 + static_cast<uint64_t>(headerSize);
    const uint64_t needed = rowsStart + SIZE * ROW_BYTES;
    if (size < needed) {
        return refuse("the file ends inside its pixel rows (" + std::to_string(size) + " of " +
                      std::to_string(needed) + " bytes)");
    }
    // A data offset other than rowsStart is not a refusal: the picture is still shown, read from
    // rowsStart.
    const uint32_t dataOffset = le32(bytes, 10);
    if (dataOffset != rowsStart) {
        findings.push_back({std::string(file), 0, Severity::Problem,
                            "the pixel rows are read from offset " + std::to_string(rowsStart) +
                                " (right after the header), not from " +
                                std::to_string(dataOffset) +
                                " as the file says: the picture comes out shifted"});
    }
    return findings;
}

}  // namespace quern::check
