// Builds BMP files byte by byte, every header field a parameter, so a test can state exactly
// which field is wrong. Pixels come from a function of the picture's (x, y), top row first, as
// 0xAABBGGRR colours; the file gets them as blue, green, red bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

struct BmpFields {
    char signature[2] = {'B', 'M'};
    int32_t width = 40;
    int32_t height = 40;  // negative: rows stored top row first
    uint32_t headerSize = 40;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    std::optional<uint32_t> dataOffset =
        std::nullopt;            // the field at offset 10; by default where the rows are
    uint32_t gapBeforeRows = 0;  // filler bytes between the header and the rows
    uint8_t gapByte = 0xAB;
    uint8_t fillByte = 0xEE;  // the bytes that bring each row to a multiple of four
};

using PixelSource = std::function<uint32_t(int x, int y)>;

// A pattern in which every pixel of a picture up to 256 x 256 differs from every other.
inline uint32_t patternPixel(int x, int y) {
    const auto red = static_cast<uint32_t>((x * 7 + y * 13) & 0xFF);
    return 0xFF000000u | static_cast<uint32_t>(y & 0xFF) << 16 |
           static_cast<uint32_t>(x & 0xFF) << 8 | red;
}

class BmpBytes {
  public:
    void u8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void repeat(uint8_t value, size_t count) { bytes_.append(count, static_cast<char>(value)); }
    std::string& bytes() { return bytes_; }

  private:
    std::string bytes_;
};

// Overwrites the little-endian 32-bit field at `offset` of a built file.
inline void patch32(std::string& file, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        file[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

inline size_t bmpRowBytes(const BmpFields& fields) {
    const auto width = static_cast<size_t>(fields.width);
    const size_t used = width * fields.bitsPerPixel / 8;
    return (used + 3) & ~size_t{3};
}

inline std::string bmpFile(const BmpFields& fields, const PixelSource& pixel = patternPixel) {
    const uint32_t rowsAt = 14 + fields.headerSize + fields.gapBeforeRows;
    const int rows = fields.height < 0 ? -fields.height : fields.height;
    const size_t rowBytes = bmpRowBytes(fields);
    BmpBytes out;
    out.u8(static_cast<uint8_t>(fields.signature[0]));
    out.u8(static_cast<uint8_t>(fields.signature[1]));
    out.u32(static_cast<uint32_t>(rowsAt + rowBytes * static_cast<size_t>(rows)));
    out.u32(0);
    out.u32(fields.dataOffset.value_or(rowsAt));
    out.u32(fields.headerSize);
    out.u32(static_cast<uint32_t>(fields.width));
    out.u32(static_cast<uint32_t>(fields.height));
    out.u16(fields.planes);
    out.u16(fields.bitsPerPixel);
    out.u32(fields.compression);
    // The rest of the information header: image size, resolutions, colour counts, later fields.
    if (fields.headerSize >= 32) {
        out.u32(static_cast<uint32_t>(rowBytes * static_cast<size_t>(rows)));
        out.u32(2835);
        out.u32(2835);
        out.repeat(0, fields.headerSize - 32);
    }
    out.repeat(fields.gapByte, fields.gapBeforeRows);
    const int bytesPerPixel = fields.bitsPerPixel / 8;
    for (int r = 0; r < rows; ++r) {
        const int y = fields.height < 0 ? r : rows - 1 - r;  // bottom row first unless top-down
        for (int x = 0; x < fields.width; ++x) {
            const uint32_t color = pixel(x, y);
            out.u8(static_cast<uint8_t>(color >> 16));  // blue
            out.u8(static_cast<uint8_t>(color >> 8));   // green
            out.u8(static_cast<uint8_t>(color));        // red
            out.repeat(0xFF, static_cast<size_t>(bytesPerPixel > 3 ? bytesPerPixel - 3 : 0));
        }
        out.repeat(fields.fillByte, rowBytes - static_cast<size_t>(fields.width) *
                                                   static_cast<size_t>(bytesPerPixel));
    }
    return std::move(out.bytes());
}

}  // namespace testing_support
