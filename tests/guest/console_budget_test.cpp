// What a frame of the module file costs the console's CPU, and how big the file is, held to the
// budget. Counts of instructions and bytes, the same on every PC: a limit check, not a timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_stick.h"
#include "layout_name.h"
#include "module_file_bytes.h"
#include "module_runs.h"
#include "run/button_script.h"
#include "run/module_file_figures.h"
#include "run/run_engine.h"

namespace {

using sim::FrameCost;
using testing_support::TempStick;

// The module's own instructions per painted pixel of a frame, system calls excluded, in the
// usual framebuffer (32-bit pixels, rows of 512): 2.79 for the overlay frame below and for the
// splash. The floor on this CPU lies above 2: every picture pixel takes a load and a store
// (there is no wider memory operation), every box pixel a store, and each of the 115 rows and
// characters asks for the framebuffer with two system calls whose arguments and answer take 19
// instructions, and 4 more to draw through video memory's uncached address. Drawing into every
// format and row width the display may show, and clipping to the screen, adds about 0.2.
constexpr double MAX_INSTRUCTIONS_PER_PAINTED_PIXEL = 2.8;
// In a 16-bit framebuffer, or rows of another width, rows are drawn out of line, and a picture
// row whose pixels start at the other half of a word than the framebuffer's is put together
// from shifted halves: 4.95 for the 16-bit overlay frame, 5.01 for the splash; 5.48 and 5.01
// in 32-bit rows of 600.
constexpr double MAX_INSTRUCTIONS_PER_PAINTED_PIXEL_ELSEWHERE = 5.5;
// .text and .rodata of the file, the 2,048-byte font included: about 13,050 bytes. The unrolled
// copy and fill loops that keep the frames cheap take about 700 of them, the 16-bit formats and
// other row widths about 3,500, drawing through video memory's uncached address about 150, and
// what keeps a switch safe on today's consoles (the firmware folder, USB mass storage, the power
// lock, with their names and import stubs) about 360.
constexpr uint32_t MAX_TEXT_AND_RODATA_BYTES = 13 * 1024;

struct Layout {
    int pixelFormat;
    int bufferWidth;
    double maxPerPixel;
};

class FrameBudget : public ::testing::TestWithParam<Layout> {};

TEST_P(FrameBudget, AFrameCostsTheConsolesCpuAtMostItsShareOfInstructionsPerPaintedPixel) {
    const Layout layout = GetParam();
    TempStick stick;
    testing_support::makeBenchmarkProfiles(stick, 3);
    sim::Console console(stick.root());
    sim::GuestOptions options;
    options.profile = true;
    testing_support::loadModule(console, testing_support::ModuleForm::File, options);
    console.display().setGameRepaints(false);
    console.display().setPixelFormat(layout.pixelFormat);
    console.display().setBufferWidth(layout.bufferWidth);
    const quern::ButtonScript script =
        quern::parseButtonScript(testing_support::MEASURING_SCRIPT, "measuring script");
    quern::playScript(console, script);
    console.startModule();
    console.runUntil(*script.end);
    const auto& guest = dynamic_cast<const sim::GuestModule&>(*console.module());
    ASSERT_FALSE(guest.fault()) << guest.fault()->describe();

    struct Expected {
        FrameCost::Kind kind;
        uint64_t paintedPixels;  // the pictures and the name box
    };
    // The splash, and the open overlay on entry 1 of 4 with both neighbours shown and a name
    // of nine characters: the median frame of each, as `quern run --profile` reports it.
    const std::vector<quern::FrameKindFigures> kinds = quern::summarizeFrames(guest.frames());
    for (const Expected& expected :
         {Expected{FrameCost::Kind::Splash, 40 * 40 + 126 * 16},
          Expected{FrameCost::Kind::Overlay, 40 * 25 + 40 * 40 + 126 * 16 + 40 * 25}}) {
        const auto figures = std::find_if(
            kinds.begin(), kinds.end(),
            [&](const quern::FrameKindFigures& kind) { return kind.kind == expected.kind; });
        ASSERT_NE(figures, kinds.end()) << quern::frameKindName(expected.kind);
        ASSERT_EQ(figures->medianPaintedPixels, expected.paintedPixels);
        std::string byFunction;
        for (const auto& [function, count] : figures->medianByFunction) {
            byFunction += " " + function + " " + std::to_string(count);
        }
        EXPECT_LE(figures->medianPerPixel(), layout.maxPerPixel)
            << figures->medianInstructions << " instructions for " << figures->medianPaintedPixels
            << " pixels:" << byFunction;
        RecordProperty(
            expected.kind == FrameCost::Kind::Splash ? "splashInstructions" : "overlayInstructions",
            static_cast<int>(figures->medianInstructions));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameBudget,
    ::testing::Values(
        Layout{sim::Display::PIXEL_FORMAT_8888, 512, MAX_INSTRUCTIONS_PER_PAINTED_PIXEL},
        Layout{sim::Display::PIXEL_FORMAT_5650, 512, MAX_INSTRUCTIONS_PER_PAINTED_PIXEL_ELSEWHERE},
        Layout{sim::Display::PIXEL_FORMAT_4444, 768, MAX_INSTRUCTIONS_PER_PAINTED_PIXEL_ELSEWHERE},
        Layout{sim::Display::PIXEL_FORMAT_8888, 600, MAX_INSTRUCTIONS_PER_PAINTED_PIXEL_ELSEWHERE}),
    [](const ::testing::TestParamInfo<Layout>& layout) {
        return testing_support::layoutName(layout.param.pixelFormat, layout.param.bufferWidth);
    });

TEST(ConsoleBudget, TheModuleFilesCodeAndReadOnlyDataFitTheBudget) {
    const testing_support::ModuleFileBytes file;
    const uint32_t bytes = file.section(".text").size + file.section(".rodata").size;
    EXPECT_LE(bytes, MAX_TEXT_AND_RODATA_BYTES);
    RecordProperty("textAndRodataBytes", static_cast<int>(bytes));
}

}  // namespace
