// The display: a 480 x 272 picture shown from a framebuffer, by default of 512-pixel rows of
// 32-bit 0xAABBGGRR pixels, else in one of the console's 16-bit formats or with another row
// width; a vertical blank every 1/59.94 s. At each vertical blank the shown frame can be
// captured (what a person sees, as 32-bit pixels) and then the simulated game repaints its
// picture, in the buffer's format. The framebuffer lies at the start of video memory
// (video_memory.h) and is reported, as games usually report it, at its cached address; what the
// CPU stored there shows only once the cache has written it back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video_memory.h"

namespace sim {

// A frame that did not show what was drawn into it: the first pixel, row by row, whose bytes
// the CPU had stored but the cache had not yet written to memory, as the buffer stores it.
struct UnshownDrawing {
    uint64_t time = 0;  // of the vertical blank
    int x = 0;
    int y = 0;
    uint32_t drawn = 0;  // what the CPU sees there
    uint32_t shown = 0;  // what memory holds, and the screen shows
};

// Where the framebuffer lies, and which of its addresses sceDisplayGetFrameBuf reports.
enum class FramebufferAddress {
    CachedVideoMemory,    // at the start of video memory, through the cache: games usually do
    UncachedVideoMemory,  // the same memory at its uncached address
    MainMemory,           // a buffer outside video memory
};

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

    // Where the buffer outside video memory lies in the console's memory.
    static constexpr uint32_t MAIN_MEMORY_FRAMEBUFFER = 0x09C00000;

    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Vertical blank n starts at n * 1001000 / 60 microseconds (59.94 per second).
    static uint64_t vblankTime(uint64_t index);
    // Number of the first vertical blank that starts strictly after `time`.
    static uint64_t vblankAfter(uint64_t time);

    // What sceDisplayGetFrameBuf reports. Changing the format or width reallocates the buffer at
    // the size such a buffer really has, so a module that ignores them overruns it, and the game
    // paints its picture into the new buffer.
    void setReportNullAddress(bool on) { reportNull_ = on; }
    bool reportsNullAddress() const { return reportNull_; }
    // The same pixels, in video memory or out of it, from now on reported at another address.
    void setFramebufferAddress(FramebufferAddress address);
    FramebufferAddress framebufferAddress() const { return address_; }
    // For tests of how the module takes the address it is given: reports this number instead,
    // where nothing lies (the module must not draw there).
    void setReportedAddress(std::optional<uint64_t> address) { reportedAddress_ = address; }
    void setPixelFormat(int format);
    void setBufferWidth(int width);
    int pixelFormat() const { return pixelFormat_; }
    int bufferWidth() const { return bufferWidth_; }
    int mode() const { return 0; }
    // The address handed to the PC build; the buffer may change from now on. What the PC build
    // stored through the cached address since the last call goes through the cache first.
    void* handOutAddress();
    // The same address as the module file is given it, in the console's memory.
    uint32_t consoleAddress() const;

    // Video memory, and the buffer outside it: what the emulated CPU's memory map reaches.
    VideoMemory& videoMemory() { return video_; }
    std::span<uint8_t> mainMemory() { return {mainMemory_, VideoMemory::BYTES}; }
    static constexpr size_t VIDEO_MEMORY_BYTES = VideoMemory::BYTES;

    // The first frame that did not show what was drawn into it, if any did.
    const std::optional<UnshownDrawing>& firstUnshownDrawing() const { return unshown_; }

    // The shown pixels, for tests: pixel (x, y) as the buffer stores it, 16 or 32 bits.
    uint32_t pixel(int x, int y) const;
    void setPixel(int x, int y, uint32_t color);
    std::span<const uint32_t> memory() const { return buffer_; }
    // Pixel (x, y) as the CPU sees it, what it drew there whether it shows yet or not.
    uint32_t drawnPixel(int x, int y);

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
    bool inVideoMemory() const { return address_ != FramebufferAddress::MainMemory; }
    // Notes the first frame whose buffer does not hold what the CPU drew into it.
    void checkDrawingShown(uint64_t time);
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

    VideoMemory video_;
    uint8_t* mainMemory_;
    std::span<uint32_t> buffer_;  // the framebuffer, at the start of one of the two
    std::vector<uint32_t> gamePicture_;
    std::vector<uint8_t> gameRows_;      // the game's picture in the buffer's format, row by row
    std::vector<uint8_t> capturedRows_;  // the last capture as the buffer stored it
    int pixelFormat_ = PIXEL_FORMAT_8888;
    int bufferWidth_ = STRIDE;
    bool reportNull_ = false;
    FramebufferAddress address_ = FramebufferAddress::CachedVideoMemory;
    std::optional<uint64_t> reportedAddress_;
    std::optional<UnshownDrawing> unshown_;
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
