/*
 * Reads pictures into Image, its width, height and pixels, writes them out as PNG or 24-bit BMP,
 * and blends and scales them in between. Reading goes through readRegularFile with a size limit,
 * checks the header's dimensions, then has stb decode to RGBA bytes; writing encodes to bytes in
 * memory and hands them to writeFileSafely. Each failure with a picture surfaces as ImageError.
 * toRgbaBytes and fromRgbaBytes convert between packed pixels and the bytes stb reads and writes.
 */
#include "common/image_io.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/output_file.h"
#include "common/regular_file.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

constexpr int BMP_FILE_HEADER_SIZE = 14;
// What a picture read here may be: far past any photograph, well short of what a crafted file
// can claim and what the memory of a PC holds once decoded and scaled.
constexpr uint64_t MAX_IMAGE_FILE_BYTES = uint64_t{256} << 20;
constexpr int MAX_IMAGE_SIDE = 32768;
constexpr uint64_t MAX_IMAGE_PIXELS = 50'000'000;
constexpr int BMP_INFO_HEADER_SIZE = 40;

// The pixels as stb wants them: bytes R, G, B, A whatever the host's byte order.
std::vector<uint8_t> toRgbaBytes(std::span<const uint32_t> pixels) {
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t color = pixels[i];
        bytes[i * 4] = static_cast<uint8_t>(redOf(color));
        bytes[i * 4 + 1] = static_cast<uint8_t>(greenOf(color));
        bytes[i * 4 + 2] = static_cast<uint8_t>(blueOf(color));
        bytes[i * 4 + 3] = static_cast<uint8_t>(alphaOf(color));
    }
    return bytes;
}

// `bytes` must hold width x height x 4 bytes in R, G, B, A order.
Image fromRgbaBytes(const uint8_t* bytes, int width, int height) {
    Image image(width, height);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint8_t* p = bytes + i * 4;
        image.pixels[i] = rgba(p[0], p[1], p[2], p[3]);
    }
    return image;
}

// Lowest byte first: 2835, which is 0x0B13, becomes 13 0B 00 00.
void putLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

std::string describe(const fs::path& path) {
    return path.string();
}

}  // namespace

Image::Image(int w, int h, uint32_t fill)
    : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

Image readImage(const fs::path& path) {
    std::vector<uint8_t> content;
    try {
        // A failed read is rethrown as an ImageError with the same message.
        content = readRegularFile(path, MAX_IMAGE_FILE_BYTES, "a picture file");
    } catch (const std::runtime_error& failure) {
        throw ImageError(failure.what());
    }
    if (content.empty()) {
        throw ImageError(describe(path) + ": the file is empty");
    }
    // The file's size goes to stb as int, which the 256 MiB limit keeps in range; the sides are
    // multiplied in 64 bits, as 32768 x 32768 would overflow int. When the header cannot be read,
    // the check is skipped and decoding reports the failure.
    int width = 0;
    int height = 0;
    int channels = 0;
    // The size from the header alone: a picture too large to decode is refused before it is.
    if (stbi_info_from_memory(content.data(), static_cast<int>(content.size()), &width, &height,
                              &channels) != 0 &&
        (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > MAX_IMAGE_PIXELS)) {
        throw ImageError(describe(path) + ": " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels, more than this program takes (" +
                         std::to_string(MAX_IMAGE_SIDE) + " on a side, " +
                         std::to_string(MAX_IMAGE_PIXELS / 1000000) + " million in all)");
    }
    // Asking for 4 channels gives RGBA bytes whatever the file holds; `channels` only reports the
    // file's own. The unique_ptr frees the buffer with stbi_image_free on every way out, a throw
    // included.
    const std::unique_ptr<uint8_t, void (*)(void*)> decoded(
        stbi_load_from_memory(content.data(), static_cast<int>(content.size()), &width, &height,
                              &channels, 4),
        stbi_image_free);
    if (!decoded) {
        const char* reason = stbi_failure_reason();
        // When stb gives no reason, the message says "unknown format".
        throw ImageError(describe(path) +
                         ": not a picture that can be read (PNG, JPEG, BMP, GIF, TGA...): " +
                         (reason ? reason : "unknown format"));
    }
    return fromRgbaBytes(decoded.get(), width, height);
}

namespace {

// By the one rule of output files, replacing what is there; a failure is an ImageError, as every
// failure with a picture file is.
void writeImageFile(const fs::path& path, std::span<const uint8_t> bytes) {
    try {
        writeFileSafely(path, bytes, REPLACE_EXISTING, Flush::No);
    } catch (const std::runtime_error& failure) {
        throw ImageError(failure.what());
    }
}

}  // namespace

std::vector<uint8_t> encodePng(std::span<const uint32_t> pixels, int width, int height) {
    const std::vector<uint8_t> rgbaBytes = toRgbaBytes(pixels);
    // One filter for every row rather than trying all five: pictures of smooth gradients come
    // out smaller this way, and twice as fast. (A run's frames have an encoder of their own.)
    stbi_write_force_png_filter = 1;
    std::vector<uint8_t> png;
    // stb hands each piece of encoded output to this callback, which appends it, so the whole file
    // is built in memory.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (stbi_write_png_to_func(append, &png, width, height, 4, rgbaBytes.data(), width * 4) == 0) {
        throw ImageError("cannot encode a PNG picture of " + std::to_string(width) + " x " +
                         std::to_string(height));
    }
    return png;
}

void writePng(const fs::path& path, std::span<const uint32_t> pixels, int width, int height) {
    writeImageFile(path, encodePng(pixels, width, height));
}

void writePng(const fs::path& path, const Image& image) {
    writePng(path, image.pixels, image.width, image.height);
}

std::vector<uint8_t> encodeBmp24(const Image& image) {
    // Rows of three bytes per pixel are padded to a multiple of four, and the padding equals w &
    // 3: width 5 gives 15 bytes plus 1.
    const int rowBytes = 3 * image.width + (image.width & 3);
    const uint32_t pixelBytes =
        static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(image.height);
    const uint32_t offset = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
    std::vector<uint8_t> out;
    out.reserve(offset + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    // The whole file's size, then the pixel data's offset, 54 bytes past both headers.
    putLittleEndian(out, offset + pixelBytes, 4);
    putLittleEndian(out, 0, 4);  // reserved
    putLittleEndian(out, offset, 4);
    putLittleEndian(out, BMP_INFO_HEADER_SIZE, 4);
    putLittleEndian(out, static_cast<uint32_t>(image.width), 4);
    putLittleEndian(out, static_cast<uint32_t>(image.height), 4);  // positive: bottom row first
    putLittleEndian(out, 1, 2);                                    // planes
    putLittleEndian(out, 24, 2);                                   // bits per pixel
    putLittleEndian(out, 0, 4);                                    // uncompressed
    putLittleEndian(out, pixelBytes, 4);
    putLittleEndian(out, 2835, 4);  // 72 dots per inch, both ways
    putLittleEndian(out, 2835, 4);
    putLittleEndian(out, 0, 4);  // colours used
    putLittleEndian(out, 0, 4);  // important colours
    // Bytes go blue, green, red; alpha is dropped.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const uint32_t color = image.at(x, y);
            out.push_back(static_cast<uint8_t>(blueOf(color)));
            out.push_back(static_cast<uint8_t>(greenOf(color)));
            out.push_back(static_cast<uint8_t>(redOf(color)));
        }
        out.insert(out.end(), static_cast<size_t>(image.width & 3), 0);
    }
    return out;
}

void writeBmp24(const fs::path& path, const Image& image) {
    writeImageFile(path, encodeBmp24(image));
}

Image flattenOnto(const Image& image, uint32_t backdrop) {
    // Each channel is blended with the backdrop by the pixel's alpha, rounded: alpha 128 of red
    // 255 over 0 gives (32640 + 127) / 255 = 128. The backdrop's own alpha is not used.
    Image flat(image.width, image.height);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint32_t color = image.pixels[i];
        const uint32_t alpha = alphaOf(color);
        auto blend = [alpha](uint32_t over, uint32_t under) {
            return (over * alpha + under * (255 - alpha) + 127) / 255;
        };
        flat.pixels[i] =
            rgba(blend(redOf(color), redOf(backdrop)), blend(greenOf(color), greenOf(backdrop)),
                 blend(blueOf(color), blueOf(backdrop)));
    }
    return flat;
}

Image scaleTo(const Image& image, int width, int height) {
    // A picture already of the asked size is returned as a copy without resampling.
    if (image.width == width && image.height == height) {
        return image;
    }
    const std::vector<uint8_t> in = toRgbaBytes(image.pixels);
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (stbir_resize_uint8(in.data(), image.width, image.height, image.width * 4, out.data(), width,
                           height, width * 4, 4) == 0) {
        throw ImageError("cannot scale a picture of " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " to " + std::to_string(width) + " x " +
                         std::to_string(height));
    }
    return fromRgbaBytes(out.data(), width, height);
}

Image scaleToCover(const Image& image, int width, int height) {
    // The larger ratio makes the scaled picture cover the target on both sides; the 1e-9 keeps a
    // ratio like 272 / 500 from rounding 544 up to 545. A 1000 x 500 picture for 480 x 272 scales
    // by 0.544 to 544 x 272.
    const double scale = std::max(static_cast<double>(width) / image.width,
                                  static_cast<double>(height) / image.height);
    const int scaledWidth =
        std::max(width, static_cast<int>(std::ceil(image.width * scale - 1e-9)));
    const int scaledHeight =
        std::max(height, static_cast<int>(std::ceil(image.height * scale - 1e-9)));
    // A picture already at its cover size, such as 600 x 272 for 480 x 272, is only cropped, 60
    // columns from each side.
    if (scaledWidth == image.width && scaledHeight == image.height) {
        const int left = (scaledWidth - width) / 2;
        const int top = (scaledHeight - height) / 2;
        Image cropped(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                cropped.at(x, y) = image.at(left + x, top + y);
            }
        }
        return cropped;
    }
    // Only the part that stays is scaled: a very thin picture would otherwise grow to
    // billions of pixels on its way to a few.
    const double left = (scaledWidth - width) / 2;
    const double top = (scaledHeight - height) / 2;
    const std::vector<uint8_t> in = toRgbaBytes(image.pixels);
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (stbir_resize_region(
            in.data(), image.width, image.height, image.width * 4, out.data(), width, height,
            width * 4, STBIR_TYPE_UINT8, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
            STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR,
            nullptr, static_cast<float>(left / scaledWidth), static_cast<float>(top / scaledHeight),
            static_cast<float>((left + width) / scaledWidth),
            static_cast<float>((top + height) / scaledHeight)) == 0) {
        throw ImageError("cannot scale a picture of " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " to cover " + std::to_string(width) +
                         " x " + std::to_string(height));
    }
    return fromRgbaBytes(out.data(), width, height);
}

Image enlarge(const Image& image, int factor) {
    // Each source pixel becomes a factor x factor block: with factor 3, columns 0 to 2 all copy
    // column 0.
    Image large(image.width * factor, image.height * factor);
    for (int y = 0; y < large.height; ++y) {
        for (int x = 0; x < large.width; ++x) {
            large.at(x, y) = image.at(x / factor, y / factor);
        }
    }
    return large;
}

}  // namespace quern
