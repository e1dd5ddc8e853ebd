#include "display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_poison.h"

namespace sim {

namespace {

// A 0xAABBGGRR colour as a 16-bit format stores it. The stand-in game keeps the upper bits of
// each channel and of its alpha, as a game converting its own pictures would.
uint16_t narrow(uint32_t color, int format) {
    const uint32_t red = color & 0xFF;
    const uint32_t green = color >> 8 & 0xFF;
    const uint32_t blue = color >> 16 & 0xFF;
    const uint32_t alpha = color >> 24;
    switch (format) {
        case Display::PIXEL_FORMAT_5650:
            return static_cast<uint16_t>(red >> 3 | (green >> 2) << 5 | (blue >> 3) << 11);
        case Display::PIXEL_FORMAT_5551:
            return static_cast<uint16_t>(red >> 3 | (green >> 3) << 5 | (blue >> 3) << 10 |
                                         (alpha >> 7) << 15);
        default:
            return static_cast<uint16_t>(red >> 4 | (green >> 4) << 4 | (blue >> 4) << 8 |
                                         (alpha >> 4) << 12);
    }
}

// A 16-bit pixel as a person sees it: each channel widened by repeating its upper bits into
// the lower ones, so that the lowest and highest values become 0 and 255; opaque, since the
// display shows colour whatever the alpha bits say.
uint32_t widen(uint16_t pixel, int format) {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    switch (format) {
        case Display::PIXEL_FORMAT_5650:
            red = pixel & 0x1F;
            green = pixel >> 5 & 0x3F;
            blue = pixel >> 11 & 0x1F;
            red = red << 3 | red >> 2;
            green = green << 2 | green >> 4;
            blue = blue << 3 | blue >> 2;
            break;
        case Display::PIXEL_FORMAT_5551:
            red = pixel & 0x1F;
            green = pixel >> 5 & 0x1F;
            blue = pixel >> 10 & 0x1F;
            red = red << 3 | red >> 2;
            green = green << 3 | green >> 2;
            blue = blue << 3 | blue >> 2;
            break;
        default:
            red = (pixel & 0xF) * 0x11;
            green = (pixel >> 4 & 0xF) * 0x11;
            blue = (pixel >> 8 & 0xF) * 0x11;
            break;
    }
    return 0xFF000000u | blue << 16 | green << 8 | red;
}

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

namespace {

// The buffer outside video memory: reserved whole, used only as far as the framebuffer goes.
uint8_t* reserveMainMemory() {
    uint8_t* memory = reserveVideoSizedMemory();
    if (memory == nullptr) {
        std::fprintf(stderr, "simulated console: out of memory for a framebuffer\n");
        std::abort();
    }
    return memory;
}

}  // namespace

Display::Display() : mainMemory_(reserveMainMemory()), gamePicture_(defaultGamePicture()) {
    allocate();
}

Display::~Display() {
    ASAN_UNPOISON_MEMORY_REGION(mainMemory_, VideoMemory::BYTES);
    releaseVideoSizedMemory(mainMemory_);
}

bool Display::showable() const {
    return pixelFormat_ >= PIXEL_FORMAT_5650 && pixelFormat_ <= PIXEL_FORMAT_8888 &&
           bufferWidth_ >= WIDTH &&
           buffer_.size() * sizeof(uint32_t) >=
               static_cast<size_t>(bufferWidth_) * HEIGHT * bytesPerPixel(pixelFormat_);
}

uint8_t* Display::shownRow(int y) const {
    return reinterpret_cast<uint8_t*>(buffer_.data()) +
           static_cast<ptrdiff_t>(y) * bufferWidth_ * bytesPerPixel(pixelFormat_);
}

void Display::prepareGameRows() {
    const size_t pixels = static_cast<size_t>(WIDTH) * HEIGHT;
    gameRows_.resize(pixels * static_cast<size_t>(bytesPerPixel(pixelFormat_)));
    if (pixelFormat_ == PIXEL_FORMAT_8888) {
        std::memcpy(gameRows_.data(), gamePicture_.data(), gameRows_.size());
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t pixel = narrow(gamePicture_[i], pixelFormat_);
        std::memcpy(gameRows_.data() + 2 * i, &pixel, 2);
    }
}

void Display::allocate() {
    const size_t bytes = static_cast<size_t>(bufferWidth_) * HEIGHT *
                         static_cast<size_t>(bytesPerPixel(pixelFormat_));
    const size_t words = std::min<size_t>((bytes + 3) / 4, VideoMemory::BYTES / 4);
    // The PC build's code may reach the buffer and nothing past it: the sanitizers see a module
    // overrun it, wherever it lies.
    uint8_t* start = inVideoMemory() ? video_.memory().data() : mainMemory_;
    video_.limitPcBuildTo(inVideoMemory() ? words * 4 : 0);
    ASAN_UNPOISON_MEMORY_REGION(mainMemory_, VideoMemory::BYTES);
    ASAN_POISON_MEMORY_REGION(mainMemory_ + (inVideoMemory() ? 0 : words * 4),
                              VideoMemory::BYTES - (inVideoMemory() ? 0 : words * 4));
    buffer_ = {reinterpret_cast<uint32_t*>(start), words};
    std::fill(buffer_.begin(), buffer_.end(), 0);
    prepareGameRows();
    capturedRows_.clear();
    capturedRowsKnown_ = false;
    changedSinceCapture_ = true;
    captureIsShown_ = false;
    // A game that sets up a buffer paints its picture into it before the next blank.
    paintGamePicture();
}

void Display::setPixelFormat(int format) {
    pixelFormat_ = format;
    allocate();
}

void Display::setBufferWidth(int width) {
    bufferWidth_ = width;
    allocate();
}

void Display::setFramebufferAddress(FramebufferAddress address) {
    address_ = address;
    allocate();
}

void* Display::handOutAddress() {
    video_.catchUp();
    changedSinceCapture_ = true;
    changedSinceRepaint_ = true;
    captureIsShown_ = false;
    if (reportNull_) {
        return nullptr;
    }
    if (reportedAddress_) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(*reportedAddress_));
    }
    switch (address_) {
        case FramebufferAddress::CachedVideoMemory:
            return video_.pcAddress(0, true);
        case FramebufferAddress::UncachedVideoMemory:
            return video_.pcAddress(0, false);
        default:
            return mainMemory_;
    }
}

uint32_t Display::consoleAddress() const {
    if (reportNull_) {
        return 0;
    }
    if (reportedAddress_) {
        return static_cast<uint32_t>(*reportedAddress_);
    }
    switch (address_) {
        case FramebufferAddress::CachedVideoMemory:
            return VideoMemory::CACHED;
        case FramebufferAddress::UncachedVideoMemory:
            return VideoMemory::UNCACHED;
        default:
            return MAIN_MEMORY_FRAMEBUFFER;
    }
}

uint32_t Display::pixel(int x, int y) const {
    uint32_t value = 0;
    const int bytes = bytesPerPixel(pixelFormat_);
    std::memcpy(&value, shownRow(y) + static_cast<ptrdiff_t>(x) * bytes,
                static_cast<size_t>(bytes));
    return value;
}

uint32_t Display::drawnPixel(int x, int y) {
    video_.catchUp();
    if (!inVideoMemory()) {
        return pixel(x, y);
    }
    const int bytes = bytesPerPixel(pixelFormat_);
    const auto offset = static_cast<uint32_t>((y * bufferWidth_ + x) * bytes);
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(video_.seenByCpu(offset + static_cast<uint32_t>(i)))
                 << (8 * i);
    }
    return value;
}

void Display::setPixel(int x, int y, uint32_t color) {
    const int bytes = bytesPerPixel(pixelFormat_);
    std::memcpy(shownRow(y) + static_cast<ptrdiff_t>(x) * bytes, &color,
                static_cast<size_t>(bytes));
    changedSinceCapture_ = true;
    changedSinceRepaint_ = true;
    captureIsShown_ = false;
}

void Display::setGamePicture(std::vector<uint32_t> picture) {
    gamePicture_ = std::move(picture);
    prepareGameRows();
    capturedRowsKnown_ = false;
    captureIsShown_ = false;
    paintGamePicture();
}

void Display::paintGamePicture() {
    changedSinceRepaint_ = false;
    if (!showable()) {
        changedSinceCapture_ = true;
        return;  // a buffer the display cannot show is not one the game paints either
    }
    // The module draws over a small part of the picture, so only the rows it drew over are
    // painted: known from the capture just made, or else found by comparing, which reads every
    // row but writes only those.
    const bool known = captureIsShown_ && capturedRowsKnown_;
    const size_t bytes = rowBytes();
    for (int y = 0; y < HEIGHT; ++y) {
        const uint8_t* game = gameRows_.data() + static_cast<size_t>(y) * bytes;
        uint8_t* shown = shownRow(y);
        const bool drawnOver = known ? capturedRowIsDrawnOver_[static_cast<size_t>(y)] != 0
                                     : std::memcmp(shown, game, bytes) != 0;
        if (drawnOver) {
            std::memcpy(shown, game, bytes);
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

namespace {

// One row of the buffer as 0xAABBGGRR pixels.
void widenRow(const uint8_t* shown, uint32_t* frame, int format) {
    if (format == Display::PIXEL_FORMAT_8888) {
        std::memcpy(frame, shown, Display::WIDTH * sizeof(uint32_t));
        return;
    }
    for (int x = 0; x < Display::WIDTH; ++x) {
        uint16_t pixel;
        std::memcpy(&pixel, shown + 2 * x, 2);
        frame[x] = widen(pixel, format);
    }
}

}  // namespace

void Display::captureInto(Frame& frame, uint64_t index, uint64_t time) const {
    frame.index = index;
    frame.time = time;
    frame.pixels.resize(static_cast<size_t>(WIDTH) * HEIGHT);
    if (!showable()) {
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0);
        return;
    }
    for (int y = 0; y < HEIGHT; ++y) {
        widenRow(shownRow(y), frame.pixels.data() + static_cast<ptrdiff_t>(y) * WIDTH,
                 pixelFormat_);
    }
}

bool Display::recapture() {
    if (!showable()) {
        const std::vector<uint32_t> before = std::move(lastCapture_.pixels);
        captureInto(lastCapture_, lastCapture_.index, lastCapture_.time);
        capturedRows_.clear();
        capturedRowsKnown_ = false;
        return before != lastCapture_.pixels;
    }
    // The buffer's own rows are kept beside the frame, so that a row is compared, and widened
    // when it changed, as the buffer stores it.
    const size_t bytes = rowBytes();
    if (capturedRows_.size() != bytes * HEIGHT || lastCapture_.pixels.empty()) {
        capturedRows_.assign(bytes * HEIGHT, 0);
        lastCapture_.pixels.assign(static_cast<size_t>(WIDTH) * HEIGHT, 0);
        capturedRowsKnown_ = false;
        for (int y = 0; y < HEIGHT; ++y) {
            // Different from any buffer row, so that every row is taken below.
            capturedRows_[static_cast<size_t>(y) * bytes] = static_cast<uint8_t>(~shownRow(y)[0]);
        }
    }
    capturedRowIsDrawnOver_.resize(HEIGHT);
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
        const uint8_t* shown = shownRow(y);
        const uint8_t* game = gameRows_.data() + static_cast<size_t>(y) * bytes;
        uint8_t* captured = capturedRows_.data() + static_cast<size_t>(y) * bytes;
        const bool rowChanged = std::memcmp(captured, shown, bytes) != 0;
        if (rowChanged) {
            std::memcpy(captured, shown, bytes);
            widenRow(shown, lastCapture_.pixels.data() + static_cast<ptrdiff_t>(y) * WIDTH,
                     pixelFormat_);
            changed = true;
        }
        if (rowChanged || !capturedRowsKnown_) {
            capturedRowIsDrawnOver_[static_cast<size_t>(y)] =
                std::memcmp(captured, game, bytes) != 0;
        }
    }
    capturedRowsKnown_ = true;
    captureIsShown_ = true;
    return changed;
}

void Display::checkDrawingShown(uint64_t time) {
    if (unshown_ || !inVideoMemory() || !showable()) {
        return;
    }
    const int bytes = bytesPerPixel(pixelFormat_);
    const auto rowBytes = static_cast<uint32_t>(bufferWidth_ * bytes);
    for (int y = 0; y < HEIGHT; ++y) {
        const uint32_t first = static_cast<uint32_t>(y) * rowBytes;
        if (const auto at = video_.firstUnwritten(first, first + WIDTH * bytes)) {
            const int x = static_cast<int>(*at - first) / bytes;
            unshown_ = UnshownDrawing{time, x, y, drawnPixel(x, y), pixel(x, y)};
            return;
        }
    }
}

void Display::verticalBlank(uint64_t index, uint64_t time) {
    ++verticalBlanks_;
    video_.catchUp();
    checkDrawingShown(time);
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
    // Then the game's own work writes back whatever the CPU left in its cache, over the
    // picture just painted.
    if (video_.gameWorkPassesThroughCache()) {
        changedSinceCapture_ = true;
        changedSinceRepaint_ = true;
        captureIsShown_ = false;
    }
}

}  // namespace sim
