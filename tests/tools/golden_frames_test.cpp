// One frame of the demo in each framebuffer layout, against a picture kept in the tree: the
// overlay with its three slots, names and box over the painted landscape, as a person sees it
// once the display has widened the shown format to 8 bits a channel. The 8888 frame is the one
// the module drew before it knew any other format.
//
// When what the module draws changes on purpose, write the frames anew and look at them:
//   QUERN_WRITE_FRAMES=1 build/dev/tests/tools/tools_tests --gtest_filter='GoldenFrame*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "module_runs.h"
#include "run/demo_stick.h"
#include "run/run_command.h"

namespace {

namespace fs = std::filesystem;

const fs::path GOLDEN_FRAMES = QUERN_GOLDEN_FRAMES_DIR;

// Square held, Ember selected between Moss and Wren: every slot, caption and the box shown.
constexpr const char* FRAME_AT = "16.5s";

struct Layout {
    const char* format;
    int bufferWidth;
};

class GoldenFrame : public ::testing::TestWithParam<Layout> {};

// The frame on screen at FRAME_AT in a demo run of this form of the module.
quern::Image demoFrame(const Layout& layout, const std::optional<fs::path>& moduleFile) {
    const quern::TemporaryFolder folder("quern-golden-");
    quern::RunOptions options;
    options.duration = "17s";
    options.frames = folder.path() / "frames";
    options.framesAt = {FRAME_AT};
    options.pixelFormat = layout.format;
    options.bufferWidth = layout.bufferWidth;
    options.module = moduleFile;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(quern::runCommand(options, out, err), 0) << err.str();
    for (const auto& entry : fs::directory_iterator(*options.frames)) {
        return quern::readImage(entry.path());
    }
    ADD_FAILURE() << "no frame written\n" << out.str();
    return {};
}

TEST_P(GoldenFrame, TheDemoShowsTheKeptFrame) {
    const Layout layout = GetParam();
    const std::string name = std::string("demo-") + layout.format + ".png";
    const fs::path kept = GOLDEN_FRAMES / name;
    const quern::Image pc = demoFrame(layout, std::nullopt);
    if (std::getenv("QUERN_WRITE_FRAMES") != nullptr) {
        quern::writePng(kept, pc);
    }
    const quern::Image expected = quern::readImage(kept);

    std::vector<std::pair<std::string, quern::Image>> forms = {{"PC build", pc}};
#if defined(QUERN_WITH_MODULE_FILE)
    forms.emplace_back("module file", demoFrame(layout, testing_support::moduleFilePath()));
#else
    testing_support::skipModuleFileHalf();
#endif
    for (const auto& [form, frame] : forms) {
        if (frame.pixels == expected.pixels) {
            continue;
        }
        // Beside the test's working folder, to be looked at next to the kept one.
        const fs::path actual = fs::absolute(std::string("actual-") + name);
        quern::writePng(actual, frame);
        size_t differing = 0;
        for (size_t i = 0; i < std::min(frame.pixels.size(), expected.pixels.size()); ++i) {
            differing += frame.pixels[i] != expected.pixels[i];
        }
        ADD_FAILURE() << form << ": " << differing << " pixels differ from " << kept
                      << "; the frame it showed is " << actual;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GoldenFrame,
                         ::testing::Values(Layout{"8888", 512}, Layout{"5650", 512},
                                           Layout{"5551", 600}, Layout{"4444", 1024}),
                         [](const ::testing::TestParamInfo<Layout>& layout) {
                             return std::string("Format") + layout.param.format + "Rows" +
                                    std::to_string(layout.param.bufferWidth);
                         });

}  // namespace
