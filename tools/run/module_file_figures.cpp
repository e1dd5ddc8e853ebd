/*
 * Turns a guest module's recorded costs into figures and prints them. summarizeFrames groups the
 * frame costs by kind and takes their least, median and most instruction counts. figuresOf adds
 * the busiest functions over the whole run, each thread's stack use and the size of each kind of
 * section. printModuleFileFigures writes the result as one indented report.
 */
#include "run/module_file_figures.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace quern {

namespace {

// At most this many functions are printed in each list.
constexpr size_t BUSIEST_SHOWN = 6;

std::string oneDecimal(double value) {
    char text[32];
    // 3.14159 becomes "3.1".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    // Inserts a comma every three digits from the right: 1234567 becomes "1234,567" and then
    // "1,234,567". For 999 or less the loop never runs.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return digits;
}

std::string frameKindName(sim::FrameCost::Kind kind) {
    switch (kind) {
        case sim::FrameCost::Kind::Splash:
            return "splash";
        case sim::FrameCost::Kind::Overlay:
            return "overlay";
        case sim::FrameCost::Kind::Step:
            return "step, pictures read";
        case sim::FrameCost::Kind::Other:
            return "with a switch or listing";
    }
    // Reached only for a value outside the four kinds.
    return "?";
}

std::vector<FrameKindFigures> summarizeFrames(const std::vector<sim::FrameCost>& frames) {
    std::vector<FrameKindFigures> kinds;
    // The kinds come out in this fixed order, and a kind with no frames is left out.
    for (const auto kind : {sim::FrameCost::Kind::Splash, sim::FrameCost::Kind::Overlay,
                            sim::FrameCost::Kind::Step, sim::FrameCost::Kind::Other}) {
        std::vector<const sim::FrameCost*> ofKind;
        for (const sim::FrameCost& frame : frames) {
            if (frame.kind == kind) {
                ofKind.push_back(&frame);
            }
        }
        if (ofKind.empty()) {
            continue;
        }
        std::sort(ofKind.begin(), ofKind.end(),
                  [](const auto* a, const auto* b) { return a->instructions < b->instructions; });
        FrameKindFigures figures;
        figures.kind = kind;
        figures.frames = ofKind.size();
        figures.minInstructions = ofKind.front()->instructions;
        figures.maxInstructions = ofKind.back()->instructions;
        // For an even count this takes the upper of the two middle frames: with 4 frames it takes
        // index 2, the third least. The painted pixels, file calls and per-function counts are
        // then that one frame's own, not separate medians.
        const sim::FrameCost& median = *ofKind[ofKind.size() / 2];
        figures.medianInstructions = median.instructions;
        figures.medianPaintedPixels = median.paintedPixels;
        figures.medianFileCalls = median.fileCalls;
        figures.medianByFunction.assign(median.byFunction.begin(), median.byFunction.end());
        // Most instructions first, so the printer can show the first few.
        std::sort(figures.medianByFunction.begin(), figures.medianByFunction.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const sim::FrameCost* frame : ofKind) {
            // Frames that painted nothing are skipped to avoid dividing by zero. If no frame
            // painted anything, worstPerPixel keeps its initial value.
            if (frame->paintedPixels > 0) {
                figures.worstPerPixel =
                    std::max(figures.worstPerPixel, static_cast<double>(frame->instructions) /
                                                        static_cast<double>(frame->paintedPixels));
            }
        }
        kinds.push_back(figures);
    }
    return kinds;
}

ModuleFileFigures figuresOf(const sim::GuestModule& module) {
    ModuleFileFigures figures;
    figures.frameKinds = summarizeFrames(module.frames());
    for (const auto& [function, count] : module.instructionsByFunction()) {
        figures.busiestFunctions.emplace_back(function, count);
        figures.totalInstructions += count;
    }
    // Most instructions first. Each function's share of totalInstructions is printed from this
    // order.
    std::sort(figures.busiestFunctions.begin(), figures.busiestFunctions.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    figures.stacks = module.stackUse();
    const sim::ModuleImage& image = module.image();
    figures.code = image.sizeOf(sim::ModuleSection::Kind::Code);
    figures.readOnly = image.sizeOf(sim::ModuleSection::Kind::ReadOnly);
    figures.data = image.sizeOf(sim::ModuleSection::Kind::Data);
    figures.zeroed = image.sizeOf(sim::ModuleSection::Kind::Zeroed);
    // Unlike the section sizes above, which are summed by kind, this counts only the sections
    // named exactly .text and .rodata.
    for (const sim::ModuleSection& section : image.sections) {
        if (section.name == ".text" || section.name == ".rodata") {
            figures.textAndReadOnlyData += section.size;
        }
    }
    return figures;
}

void printModuleFileFigures(std::ostream& out, const ModuleFileFigures& figures) {
    out << "The module file on the console's CPU (its own instructions, system calls "
           "excluded):\n";
    if (figures.frameKinds.empty()) {
        out << "  no frame was drawn\n";
    }
    for (const FrameKindFigures& kind : figures.frameKinds) {
        out << "  " << frameKindName(kind.kind) << ": " << kind.frames
            << (kind.frames == 1 ? " frame" : " frames") << ", instructions "
            << grouped(kind.minInstructions) << " / " << grouped(kind.medianInstructions) << " / "
            << grouped(kind.maxInstructions) << " (least / median / most)";
        // The per-pixel figures are printed only when the median frame painted pixels, which keeps
        // the division meaningful.
        if (kind.medianPaintedPixels > 0) {
            out << "; the median frame painted " << grouped(kind.medianPaintedPixels) << " pixels, "
                << oneDecimal(kind.medianPerPixel()) << " instructions per pixel (at worst "
                << oneDecimal(kind.worstPerPixel) << ")";
        }
        if (kind.medianFileCalls > 0) {
            out << "; " << kind.medianFileCalls << " file calls";
        }
        out << "\n    the median frame by function:";
        for (size_t i = 0; i < kind.medianByFunction.size() && i < BUSIEST_SHOWN; ++i) {
            out << (i == 0 ? " " : ", ") << kind.medianByFunction[i].first << " "
                << grouped(kind.medianByFunction[i].second);
        }
        out << "\n";
    }
    // Skipped for an empty run, which also avoids dividing by zero. A function with 250 of 1,000
    // instructions prints as "25.0%".
    if (figures.totalInstructions > 0) {
        out << "  busiest functions over the run:";
        for (size_t i = 0; i < figures.busiestFunctions.size() && i < BUSIEST_SHOWN; ++i) {
            const auto& [function, count] = figures.busiestFunctions[i];
            out << (i == 0 ? " " : ", ") << function << " "
                << oneDecimal(100.0 * static_cast<double>(count) /
                              static_cast<double>(figures.totalInstructions))
                << "%";
        }
        out << " of " << grouped(figures.totalInstructions) << "\n";
    }
    for (const sim::StackUse& stack : figures.stacks) {
        out << "  stack of " << stack.thread << ": " << grouped(stack.highWater) << " of "
            << grouped(stack.size) << " bytes used at most\n";
    }
    out << "  size: code " << grouped(figures.code) << " bytes (import stubs included), read-only "
        << grouped(figures.readOnly) << ", data " << grouped(figures.data) << ", zeroed "
        << grouped(figures.zeroed) << "; .text and .rodata " << grouped(figures.textAndReadOnlyData)
        << "\n";
}

}  // namespace quern
