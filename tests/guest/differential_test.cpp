// Every scenario plays once on the PC build and once on the module file: the calls, the frames
// and the stick must agree.
#include <gtest/gtest.h>

#include "module_runs.h"
#include "runtime/module.h"
#include "runtime/selector_loop.h"

namespace {

using testing_support::ModuleForm;
using testing_support::Scenario;
using testing_support::TempStick;

constexpr uint64_t SECOND = 1'000'000;
constexpr uint64_t MS = 1'000;

Scenario roadOfOneSwitch() {
    return {"the road of one switch",
            [](const TempStick& stick) {
                stick.saveFolder("SAVEDATA", "name=Active\n");
                stick.saveFolder("SAVEDATA_A", "name=Alpha\n");
                stick.saveFolder("SAVEDATA_B", "name=Beta\n");
            },
            [](sim::Console& console) {
                console.controller().press(15 * SECOND, BUTTON_SQUARE);
                console.controller().tap(15 * SECOND + 300 * MS, BUTTON_R_TRIGGER, 100 * MS);
                console.controller().release(15 * SECOND + 600 * MS, BUTTON_SQUARE);
            },
            17 * SECOND};
}

TEST(Differential, TheRoadOfOneSwitch) {
    const auto pc = testing_support::runScenario(roadOfOneSwitch(), ModuleForm::Pc);
    const auto file = testing_support::runScenario(roadOfOneSwitch(), ModuleForm::File);
    EXPECT_GT(pc.trace.size(), 100u);
    const auto difference = testing_support::firstDifference(pc, file);
    EXPECT_FALSE(difference) << *difference;
}

}  // namespace
