// What the module file costs the console, from a profiled run on the emulated CPU: the module's
// own instructions per frame of each kind (system calls excluded), per painted pixel, the
// busiest functions, the worker's stack high-water mark and the file's sizes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "guest_module.h"

namespace quern {

struct FrameKindFigures {
    sim::FrameCost::Kind kind;
    size_t frames = 0;
    uint64_t minInstructions = 0;
    uint64_t medianInstructions = 0;
    uint64_t maxInstructions = 0;
    // Of the frame with the median count: its painted pixels and file calls.
    uint64_t medianPaintedPixels = 0;
    uint64_t medianFileCalls = 0;
    // The highest count per painted pixel among the frames that painted any.
    double worstPerPixel = 0;
    // The median frame's instructions by function, most first.
    std::vector<std::pair<std::string, uint64_t>> medianByFunction;
    double medianPerPixel() const {
        return medianPaintedPixels ? static_cast<double>(medianInstructions) /
                                         static_cast<double>(medianPaintedPixels)
                                   : 0.0;
    }
};

struct ModuleFileFigures {
    std::vector<FrameKindFigures> frameKinds;  // splash, overlay, step, other: those that occurred
    std::vector<std::pair<std::string, uint64_t>> busiestFunctions;  // most instructions first
    uint64_t totalInstructions = 0;
    std::vector<sim::StackUse> stacks;
    uint32_t textAndReadOnlyData = 0;  // the sections .text and .rodata
    uint32_t code = 0;                 // bytes, the stubs included
    uint32_t readOnly = 0;
    uint32_t data = 0;
    uint32_t zeroed = 0;
};

std::string frameKindName(sim::FrameCost::Kind kind);
std::vector<FrameKindFigures> summarizeFrames(const std::vector<sim::FrameCost>& frames);
ModuleFileFigures figuresOf(const sim::GuestModule& module);
void printModuleFileFigures(std::ostream& out, const ModuleFileFigures& figures);

// A count with its thousands apart: "1,234,567".
std::string grouped(uint64_t value);

}  // namespace quern
