// Pictures for the tools: reading a person's image (PNG, JPEG, BMP, ...), writing PNG and the
// 24-bit BMP that profile pictures use, and scaling. Every picture is kept in the console's own
// pixel layout, 0xAABBGGRR, so frames of the simulated display need no conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quern {

// 0xAABBGGRR from its parts: red in the lowest byte, as the framebuffer stores it.
constexpr uint32_t rgba(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha = 0xFF) {
    return alpha << 24 | (blue & 0xFF) << 16 | (green & 0xFF) << 8 | (red & 0xFF);
}
constexpr uint32_t redOf(uint32_t color) {
    return color & 0xFF;
}
constexpr uint32_t greenOf(uint32_t color) {
    return color >> 8 & 0xFF;
}
constexpr uint32_t blueOf(uint32_t color) {
    return color >> 16 & 0xFF;
}
constexpr uint32_t alphaOf(uint32_t color) {
    return color >> 24;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // row-major, top row first, 0xAABBGGRR

    Image() = default;
    Image(int w, int h, uint32_t fill = rgba(0, 0, 0));
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Every failure to read or write a picture; the message names the file and what is wrong.
class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads any picture stb can decode. Transparency is kept in the alpha byte.
Image readImage(const std::filesystem::path& path);

// PNG, with the alpha byte written as it stands.
std::vector<uint8_t> encodePng(std::span<const uint32_t> pixels, int width, int height);
void writePng(const std::filesystem::path& path, std::span<const uint32_t> pixels, int width,
              int height);
void writePng(const std::filesystem::path& path, const Image& image);

// Uncompressed 24-bit BMP with a 40-byte information header, rows bottom first: the one kind of
// file the module reads as a profile picture. Alpha is dropped.
std::vector<uint8_t> encodeBmp24(const Image& image);
void writeBmp24(const std::filesystem::path& path, const Image& image);

// Every pixel made opaque, blended over `backdrop` by its alpha.
Image flattenOnto(const Image& image, uint32_t backdrop);
// Stretched to exactly width x height.
Image scaleTo(const Image& image, int width, int height);
// Scaled to cover width x height without distortion, the overflow cropped equally on both sides.
Image scaleToCover(const Image& image, int width, int height);

// Every pixel repeated `factor` times across and down: pixel art stays sharp.
Image enlarge(const Image& image, int factor);

}  // namespace quern
