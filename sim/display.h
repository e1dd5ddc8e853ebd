// The display: a 480 x 272 picture shown from a framebuffer, by default of 512-pixel rows of
// 32-bit 0xAABBGGRR pixels, else in one of the console's 16-bit formats or with another row
// width; a vertical blank every 1/59.94 s. At each vertical blank the shown frame can be
// captured (what a person sees, as 32-bit pixels) and then the simulated game repaints its
// picture, in the buffer's format.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim {

// One captured frame: the visible 480 x 272 pixels, 0xAABBGGRR, row by row.
struct Frame {
    static constexpr int WIDTH = 480;
    static constexpr int HEIGHT = 272;
    uint64_t index = 0;  // number of the vertical blank
    uint64_t time = 0;   // its virtual time in microseconds
    std::vector<uint32_t> pixels;
    // Known to show the same pixels as the frame passed at the vertical blank before; false
    // when that is not known, so a frame sink compares for itself.
    bool sameAsBefore = false;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * WIDTH + x]; }
};

class Display {
  public:
    static constexpr int WIDTH = Frame::WIDTH;
    static constexpr int HEIGHT = Frame::HEIGHT;
    static constexpr int STRIDE = 512;
    // The formats sceDisplayGetFrameBuf reports; the 16-bit ones keep red in the lowest bits.
    static constexpr int PIXEL_FORMAT_5650 = 0;
    static constexpr int PIXEL_FORMAT_5551 = 1;
    static constexpr int PIXEL_FORMAT_4444 = 2;
    static constexpr int PIXEL_FORMAT_8888 = 3;
    static int bytesPerPixel(int format) { return format == PIXEL_FORMAT_8888 ? 4 : 2; }

    Display();

    // Vertical blank n starts at n * 1001000 / 60 microseconds (59.94 per second).
    static uint64_t vblankTime(uint64_t index);
    // Number of the first vertical blank that starts strictly after `time`.
    static uint64_t vblankAfter(uint64_t time);

    // What sceDisplayGetFrameBuf reports. Changing the format or width reallocates the buffer at
    // the size such a buffer really has, so a module that ignores them overruns it, and the game
    // paints its picture into the new buffer.
    void setReportNullAddress(bool on) { reportNull_ = on; }
    bool reportsNullAddress() const { return reportNull_; }
    void setPixelFormat(int format);
    void setBufferWidth(int width);
    int pixelFormat() const { return pixelFormat_; }
    int bufferWidth() const { return bufferWidth_; }
    int mode() const { return 0; }
    // The address handed to the module; the buffer may change from now on.
    void* handOutAddress();

    // Video memory of the emulated CPU: from now on the framebuffer lies at its start, where
    // the module file's code draws into it. Without it the buffer is a PC allocation of exactly
    // its size, so that the sanitizers see a module overrun it.
    void useVideoMemory(std::span<uint32_t> videoMemory);
    static constexpr size_t VIDEO_MEMORY_BYTES = 2 * 1024 * 1024;

    // The shown pixels, for tests: pixel (x, y) as the buffer stores it, 16 or 32 bits.
    uint32_t pixel(int x, int y) const;
    void setPixel(int x, int y, uint32_t color);
    std::span<const uint32_t> memory() const { return buffer_; }

    // The game's picture, 480 x 272 0xAABBGGRR pixels, painted now and after every capture (only
    // the rows that something drew over are painted again).
    void setGamePicture(std::vector<uint32_t> picture);
    const std::vector<uint32_t>& gamePicture() const { return gamePicture_; }
    // Whether the game repaints at each vertical blank (on by default).
    void setGameRepaints(bool on) { gameRepaints_ = on; }
    bool gameRepaints() const { return gameRepaints_; }
    void paintGamePicture();

    // Called with every captured frame; an unchanged frame is passed again as it was.
    void setFrameSink(std::function<void(const Frame&)> sink) { sink_ = std::move(sink); }
    const std::function<void(const Frame&)>& frameSink() const { return sink_; }
    // The shown frame as a person would see it now.
    Frame capture(uint64_t index, uint64_t time) const;
    void captureInto(Frame& frame, uint64_t index, uint64_t time) const;
    const Frame& lastCapture() const { return lastCapture_; }

    // The vertical blank `index`: capture, then the game's repaint.
    void verticalBlank(uint64_t index, uint64_t time);
    uint64_t verticalBlanks() const { return verticalBlanks_; }

  private:
    void allocate();
    // Whether the buffer is one the display can show: a known format, rows at least as wide as
    // the screen. Any other shows black and the game does not paint it.
    bool showable() const;
    size_t rowBytes() const { return static_cast<size_t>(WIDTH) * bytesPerPixel(pixelFormat_); }
    uint8_t* shownRow(int y) const;
    // The game's picture as the buffer's format stores it, made when either changes.
    void prepareGameRows();
    // Brings lastCapture_ up to date with the shown pixels, copying only the rows that differ;
    // whether any did.
    bool recapture();

    std::vector<uint32_t> ownMemory_;
    std::span<uint32_t> videoMemory_;
    std::span<uint32_t> buffer_;  // the framebuffer, in one of the two
    std::vector<uint32_t> gamePicture_;
    std::vector<uint8_t> gameRows_;      // the game's picture in the buffer's format, row by row
    std::vector<uint8_t> capturedRows_;  // the last capture as the buffer stored it
    int pixelFormat_ = PIXEL_FORMAT_8888;
    int bufferWidth_ = STRIDE;
    bool reportNull_ = false;
    bool gameRepaints_ = true;
    bool changedSinceCapture_ = true;  // the address was handed out, so pixels may differ
    bool changedSinceRepaint_ = false;
    // Which rows of lastCapture_ differ from the game's picture, while known, and whether the
    // buffer still shows exactly lastCapture_: then the repaint after a capture knows its rows
    // without comparing them again.
    std::vector<uint8_t> capturedRowIsDrawnOver_;
    bool capturedRowsKnown_ = false;
    bool captureIsShown_ = false;
    std::function<void(const Frame&)> sink_;
    Frame lastCapture_;
    uint64_t verticalBlanks_ = 0;
};

// A calm default for the game's picture: a dusk gradient.
std::vector<uint32_t> defaultGamePicture();

}  // namespace sim
