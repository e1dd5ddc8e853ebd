// The profile of the module file: its own instructions per function and per frame, the distinct
// framebuffer pixels each frame paints and the file calls it makes, each frame sorted by what it
// did (the splash, the open overlay, a step that reads pictures, anything else).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "guest/observer.h"
#include "guest_module.h"

namespace sim {
class Console;
}

namespace sim::guest {

class GuestProfiler final : public GuestObserver {
  public:
    GuestProfiler(const ModuleImage& image, Console& console);

    void attach(uc_engine* cpu) override;
    void videoWritten(uint32_t offset, uint32_t size) override;
    void fileCalled(Call call, std::string_view path) override;
    void frameEnded() override;

    const std::vector<FrameCost>& frames() const { return frames_; }
    std::map<std::string, uint64_t> instructionsByFunction() const;

  private:
    static void onBlock(uc_engine*, uint64_t address, uint32_t size, void* data);
    int functionIndex(uint32_t address);
    std::string functionName(size_t index) const;

    const ModuleImage& image_;
    Console& console_;
    bool listed_ = false;  // the worker has listed the profiles: the splash is over
    std::unordered_map<uint32_t, int> functionOfBlock_;
    std::vector<uint64_t> functionCounts_;  // by symbol index, the last one for "unknown"
    std::vector<uint64_t> frameFunctionCounts_;
    uint64_t frameInstructions_ = 0;
    uint64_t frameFileCalls_ = 0;
    bool frameOnlyPictureFiles_ = true;
    std::vector<uint8_t> framePixels_;  // 1 for each pixel the frame painted
    uint64_t framePaintedPixels_ = 0;
    std::vector<FrameCost> frames_;
};

}  // namespace sim::guest
