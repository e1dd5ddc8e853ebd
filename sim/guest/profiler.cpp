/*
 * Builds the profile through the observer hooks. A block hook on the module's code range feeds
 * onBlock, which maps each block's start to a symbol index once through functionOfBlock_ and adds
 * its instruction count to the running and per-frame totals. videoWritten marks the pixels each
 * store touches, and fileCalled tallies the frame's file calls. frameEnded closes a frame: it
 * classifies it, copies the per-frame counts into a FrameCost and clears them for the next frame.
 */
#include "guest/profiler.h"

#include <algorithm>

#include "console.h"

namespace sim::guest {

// Both count vectors get one slot per symbol, plus a last one for blocks no symbol covers;
// framePixels_ holds one flag per two bytes of video memory.
GuestProfiler::GuestProfiler(const ModuleImage& image, Console& console)
    : image_(image),
      console_(console),
      functionCounts_(image.symbols.size() + 1, 0),
      frameFunctionCounts_(image.symbols.size() + 1, 0),
      framePixels_(Display::VIDEO_MEMORY_BYTES / 2, 0) {}

void GuestProfiler::attach(uc_engine* cpu) {
    uc_hook hook;
    // Limited to the module image, so the trap and anything else outside it are never counted.
    uc_hook_add(cpu, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), this, image_.base,
                image_.end() - 1);
}

int GuestProfiler::functionIndex(uint32_t address) {
    const auto known = functionOfBlock_.find(address);
    if (known != functionOfBlock_.end()) {
        return known->second;
    }
    int index = static_cast<int>(image_.symbols.size());  // unknown
    if (const ModuleSymbol* symbol = image_.symbolAt(address)) {
        // The pointer symbolAt returns lies in image_.symbols, so its distance from data() is the
        // symbol's index.
        index = static_cast<int>(symbol - image_.symbols.data());
    }
    functionOfBlock_.emplace(address, index);
    return index;
}

void GuestProfiler::onBlock(uc_engine*, uint64_t address, uint32_t size, void* data) {
    auto& self = *static_cast<GuestProfiler*>(data);
    const auto at = static_cast<uint32_t>(address);
    if (at >= self.image_.stubsBegin && at < self.image_.stubsEnd) {
        return;  // the stubs stand for the system calls
    }
    // Instructions are 4 bytes each, so a 12-byte block counts as 3.
    const uint32_t count = size / 4;
    const int function = self.functionIndex(at);
    self.functionCounts_[static_cast<size_t>(function)] += count;
    self.frameFunctionCounts_[static_cast<size_t>(function)] += count;
    self.frameInstructions_ += count;
}

void GuestProfiler::videoWritten(uint32_t offset, uint32_t size) {
    const auto bytesPerPixel =
        static_cast<uint32_t>(Display::bytesPerPixel(console_.display().pixelFormat()));
    // Covers each pixel that any byte of the store falls in: with 2 bytes per pixel, a 4-byte
    // store at offset 6 marks pixels 3 and 4. Pixels past framePixels_ are ignored, and each pixel
    // counts once per frame.
    for (uint32_t pixel = offset / bytesPerPixel; pixel <= (offset + size - 1) / bytesPerPixel;
         ++pixel) {
        if (pixel < framePixels_.size() && framePixels_[pixel] == 0) {
            framePixels_[pixel] = 1;
            ++framePaintedPixels_;
        }
    }
}

void GuestProfiler::fileCalled(Call call, std::string_view path) {
    if (call == Call::IoDopen) {
        listed_ = true;
    }
    ++frameFileCalls_;
    const bool pictureCall = call == Call::IoRead || call == Call::IoLseek ||
                             call == Call::IoClose ||
                             (call == Call::IoOpen && path.ends_with("profile.bmp"));
    // Stays true only while every file call in the frame is a picture call; one other call clears
    // it until frameEnded resets it.
    frameOnlyPictureFiles_ = frameOnlyPictureFiles_ && pictureCall;
}

void GuestProfiler::frameEnded() {
    FrameCost frame;
    frame.time = console_.clock().now();
    frame.instructions = frameInstructions_;
    frame.paintedPixels = framePaintedPixels_;
    frame.fileCalls = frameFileCalls_;
    // Checked in this order: before any IoDopen every frame is the splash; after it, a frame with
    // no file calls is the overlay, one with only picture calls a step, and any other frame is
    // Other.
    frame.kind = !listed_                 ? FrameCost::Kind::Splash
                 : frameFileCalls_ == 0   ? FrameCost::Kind::Overlay
                 : frameOnlyPictureFiles_ ? FrameCost::Kind::Step
                                          : FrameCost::Kind::Other;
    for (size_t i = 0; i < frameFunctionCounts_.size(); ++i) {
        if (frameFunctionCounts_[i] != 0) {
            frame.byFunction[functionName(i)] = frameFunctionCounts_[i];
        }
    }
    frames_.push_back(std::move(frame));
    std::fill(frameFunctionCounts_.begin(), frameFunctionCounts_.end(), 0);
    std::fill(framePixels_.begin(), framePixels_.end(), 0);
    frameInstructions_ = framePaintedPixels_ = frameFileCalls_ = 0;
    frameOnlyPictureFiles_ = true;
}

std::map<std::string, uint64_t> GuestProfiler::instructionsByFunction() const {
    std::map<std::string, uint64_t> counts;
    for (size_t i = 0; i < functionCounts_.size(); ++i) {
        if (functionCounts_[i] != 0) {
            counts[functionName(i)] = functionCounts_[i];
        }
    }
    return counts;
}

std::string GuestProfiler::functionName(size_t index) const {
    return index < image_.symbols.size() ? image_.symbols[index].name : "(no symbol)";
}

}  // namespace sim::guest
