#include "display.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr size_t ROW_BYTES = Display::WIDTH * sizeof(uint32_t);

}  // namespace

uint64_t Display::vblankTime(uint64_t index) {
    return index * 1001000 / 60;
}

uint64_t Display::vblankAfter(uint64_t time) {
    uint64_t index = time * 60 / 1001000;
    while (vblankTime(index) <= time) {
        ++index;
    }
    return index;
}

std::vector<uint32_t> defaultGamePicture() {
    // Painted once: every console starts with it.
    static const std::vector<uint32_t> painted = [] {
        std::vector<uint32_t> picture(static_cast<size_t>(Frame::WIDTH) * Frame::HEIGHT);
        for (int y = 0; y < Frame::HEIGHT; ++y) {
            for (int x = 0; x < Frame::WIDTH; ++x) {
                const uint32_t red = 40 + static_cast<uint32_t>(y) * 60 / Frame::HEIGHT;
                const uint32_t green = 50 + static_cast<uint32_t>(x) * 30 / Frame::WIDTH;
                const uint32_t blue = 110 - static_cast<uint32_t>(y) * 50 / Frame::HEIGHT;
                picture[static_cast<size_t>(y) * Frame::WIDTH + x] =
                    0xFF000000 | blue << 16 | green << 8 | red;
            }
        }
        return picture;
    }();
    return painted;
}

Display::Display() : gamePicture_(defaultGamePicture()) {
    allocate();
    paintGamePicture();
}

void Display::allocate() {
    const size_t bytesPerPixel = pixelFormat_ == PIXEL_FORMAT_8888 ? 4 : 2;
    const size_t bytes = static_cast<size_t>(bufferWidth_) * HEIGHT * bytesPerPixel;
    const size_t words = (bytes + 3) / 4;
    if (!videoMemory_.empty()) {
        buffer_ = videoMemory_.first(std::min(words, videoMemory_.size()));
        std::fill(buffer_.begin(), buffer_.end(), 0);
    } else {
        // A fresh allocation of exactly this size: assign() would keep the larger capacity, and
        // a write past the end of a smaller buffer would go unnoticed.
        ownMemory_ = std::vector<uint32_t>(words, 0);
        buffer_ = ownMemory_;
    }
    changedSinceCapture_ = true;
    captureIsShown_ = false;
}

void Display::setPixelFormat(int format) {
    pixelFormat_ = format;
    allocate();
}

void Display::setBufferWidth(int width) {
    bufferWidth_ = width;
    allocate();
}

void* Display::handOutAddress() {
    changedSinceCapture_ = true;
    changedSinceRepaint_ = true;
    captureIsShown_ = false;
    return reportNull_ ? nullptr : buffer_.data();
}

void Display::useVideoMemory(std::span<uint32_t> videoMemory) {
    videoMemory_ = videoMemory;
    ownMemory_.clear();
    allocate();
    paintGamePicture();
}

uint32_t Display::pixel(int x, int y) const {
    return buffer_[static_cast<size_t>(y) * bufferWidth_ + x];
}

void Display::setPixel(int x, int y, uint32_t color) {
    buffer_[static_cast<size_t>(y) * bufferWidth_ + x] = color;
    changedSinceCapture_ = true;
    changedSinceRepaint_ = true;
    captureIsShown_ = false;
}

void Display::setGamePicture(std::vector<uint32_t> picture) {
    gamePicture_ = std::move(picture);
    capturedRowsKnown_ = false;
    captureIsShown_ = false;
    paintGamePicture();
}

void Display::paintGamePicture() {
    changedSinceRepaint_ = false;
    if (!thirtyTwoBit()) {
        changedSinceCapture_ = true;
        return;  // the stand-in game only knows how to paint 32-bit buffers
    }
    // The module draws over a small part of the picture, so only the rows it drew over are
    // painted: known from the capture just made, or else found by comparing, which reads every
    // row but writes only those.
    const bool known = captureIsShown_ && capturedRowsKnown_;
    for (int y = 0; y < HEIGHT; ++y) {
        const uint32_t* game = gamePicture_.data() + static_cast<ptrdiff_t>(y) * WIDTH;
        uint32_t* shown = buffer_.data() + static_cast<ptrdiff_t>(y) * bufferWidth_;
        const bool drawnOver = known ? capturedRowIsDrawnOver_[static_cast<size_t>(y)] != 0
                                     : std::memcmp(shown, game, ROW_BYTES) != 0;
        if (drawnOver) {
            std::memcpy(shown, game, ROW_BYTES);
            changedSinceCapture_ = true;
        }
    }
    captureIsShown_ = false;
}

Frame Display::capture(uint64_t index, uint64_t time) const {
    Frame frame;
    captureInto(frame, index, time);
    return frame;
}

void Display::captureInto(Frame& frame, uint64_t index, uint64_t time) const {
    frame.index = index;
    frame.time = time;
    frame.pixels.resize(static_cast<size_t>(WIDTH) * HEIGHT);
    if (pixelFormat_ == PIXEL_FORMAT_8888 && bufferWidth_ >= WIDTH) {
        for (int y = 0; y < HEIGHT; ++y) {
            std::copy_n(buffer_.begin() + static_cast<ptrdiff_t>(y) * bufferWidth_, WIDTH,
                        frame.pixels.begin() + static_cast<ptrdiff_t>(y) * WIDTH);
        }
    } else {
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0);
    }
}

bool Display::recapture() {
    if (lastCapture_.pixels.empty() || !thirtyTwoBit()) {
        const std::vector<uint32_t> before = std::move(lastCapture_.pixels);
        captureInto(lastCapture_, lastCapture_.index, lastCapture_.time);
        capturedRowsKnown_ = false;
        if (!thirtyTwoBit()) {
            return before != lastCapture_.pixels;
        }
    }
    capturedRowIsDrawnOver_.resize(HEIGHT);
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
        const uint32_t* shown = buffer_.data() + static_cast<ptrdiff_t>(y) * bufferWidth_;
        const uint32_t* game = gamePicture_.data() + static_cast<ptrdiff_t>(y) * WIDTH;
        uint32_t* captured = lastCapture_.pixels.data() + static_cast<ptrdiff_t>(y) * WIDTH;
        const bool rowChanged = std::memcmp(captured, shown, ROW_BYTES) != 0;
        if (rowChanged) {
            std::memcpy(captured, shown, ROW_BYTES);
            changed = true;
        }
        if (rowChanged || !capturedRowsKnown_) {
            capturedRowIsDrawnOver_[static_cast<size_t>(y)] =
                std::memcmp(captured, game, ROW_BYTES) != 0;
        }
    }
    capturedRowsKnown_ = true;
    captureIsShown_ = true;
    return changed;
}

void Display::verticalBlank(uint64_t index, uint64_t time) {
    ++verticalBlanks_;
    if (sink_) {
        const bool first = lastCapture_.pixels.empty();
        const bool changed = (changedSinceCapture_ || first) && recapture();
        changedSinceCapture_ = false;
        lastCapture_.index = index;
        lastCapture_.time = time;
        lastCapture_.sameAsBefore = !first && !changed;
        sink_(lastCapture_);
    }
    // Painting only matters when something may have drawn over the picture.
    if (gameRepaints_ && changedSinceRepaint_) {
        paintGamePicture();
    }
}

}  // namespace sim
