#include "pictures/bmp_reader.h"

#include <stddef.h>
#include <string.h>

#include "pictures/file_stream.h"

namespace {

constexpr int BMP_SIGNATURE_1 = 0x42;  // 'B'
constexpr int BMP_SIGNATURE_2 = 0x4D;  // 'M'
// The information header starts right after the 14-byte file header, with its own size.
constexpr int64_t BMP_INFO_HEADER_OFFSET = 14;
constexpr uint32_t BMP_FIELD_SIZE = 4;
constexpr uint32_t BMP_BITS_PER_PIXEL = 24;
constexpr uint32_t BMP_UNCOMPRESSED = 0;
constexpr Color32 OPAQUE = 0xFF000000;

// The five header fields from offset 14, read one 4-byte field at a time.
struct BmpHeader {
    uint32_t headerSize;
    uint32_t width;
    uint32_t height;
    uint32_t planesAndBits;  // colour planes in the low half, bits per pixel in the high half
    uint32_t compression;
};

uint32_t littleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void fillWhite(Color32* pixels, uint32_t width, uint32_t height) {
    memset(pixels, 0xFF, static_cast<size_t>(width) * height * sizeof(Color32));
}

// One field into `value`; 0 when the file ends first, so that no stale buffer byte is taken.
int readField(FileStream* stream, uint8_t* rowBuffer, uint32_t* value) {
    if (fileRead(stream, rowBuffer, BMP_FIELD_SIZE) != BMP_FIELD_SIZE) {
        return 0;
    }
    *value = littleEndian32(rowBuffer);
    return 1;
}

int readHeader(FileStream* stream, uint8_t* rowBuffer, BmpHeader* header) {
    if (fileGetByte(stream) != BMP_SIGNATURE_1 || fileGetByte(stream) != BMP_SIGNATURE_2) {
        return 0;
    }
    fileSeek(stream, BMP_INFO_HEADER_OFFSET);
    return readField(stream, rowBuffer, &header->headerSize) &&
           readField(stream, rowBuffer, &header->width) &&
           readField(stream, rowBuffer, &header->height) &&
           readField(stream, rowBuffer, &header->planesAndBits) &&
           readField(stream, rowBuffer, &header->compression);
}

// A negative height (rows stored top first) never equals an unsigned size, so it is refused.
int headerMatches(const BmpHeader& header, uint32_t width, uint32_t height) {
    return header.width == width && header.height == height &&
           header.planesAndBits >> 16 == BMP_BITS_PER_PIXEL &&
           header.compression == BMP_UNCOMPRESSED;
}

// Blue, green, red in the file; red lands in the lowest byte as the framebuffer wants it.
void convertRow(const uint8_t* bytes, Color32* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = bytes + 3 * static_cast<size_t>(x);
        row[x] = OPAQUE | static_cast<Color32>(pixel[0]) << 16 |
                 static_cast<Color32>(pixel[1]) << 8 | pixel[2];
    }
}

// The file stores the bottom row first. 0 when the file ends inside the rows.
int readRows(FileStream* stream, Color32* pixels, uint32_t width, uint32_t height,
             uint8_t* rowBuffer) {
    const uint32_t rowBytes = 3 * width + (width & 3);
    for (uint32_t r = 0; r < height; ++r) {
        if (fileRead(stream, rowBuffer, rowBytes) != rowBytes) {
            return 0;
        }
        convertRow(rowBuffer, pixels + static_cast<size_t>(height - 1 - r) * width, width);
    }
    return 1;
}

}  // namespace

int readBmp24(const char* path, Color32* pixels, uint32_t width, uint32_t height,
              uint8_t* rowBuffer) {
    if (pixels == nullptr || rowBuffer == nullptr) {
        return 0;
    }
    fillWhite(pixels, width, height);
    FileStream* stream = fileOpen(path);
    if (stream == nullptr) {
        return 0;
    }
    BmpHeader header = {};
    if (!readHeader(stream, rowBuffer, &header) || !headerMatches(header, width, height)) {
        fileClose(stream);
        return 0;
    }
    // The rows follow the information header, whatever the pixel-data offset field says.
    fileSeek(stream, BMP_INFO_HEADER_OFFSET + header.headerSize);
    const int complete = readRows(stream, pixels, width, height, rowBuffer);
    fileClose(stream);
    if (!complete) {
        // A file cut short is refused whole: no half picture, no bytes left from earlier rows.
        fillWhite(pixels, width, height);
    }
    return complete;
}
