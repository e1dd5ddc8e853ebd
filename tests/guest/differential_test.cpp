// The differential runs catch what they are there to catch: a module file bound, called or
// relocated wrongly behaves differently from the PC build, and the comparison says where first.
#include <gtest/gtest.h>

#include "module_file_bytes.h"
#include "module_runs.h"
#include "runtime/selector_loop.h"

namespace {

using testing_support::ModuleFileBytes;
using testing_support::ModuleForm;
using testing_support::Scenario;
using testing_support::TempStick;

constexpr uint64_t SECOND = 1'000'000;
constexpr uint64_t MS = 1'000;

// The overlay opened, stepped to the next profile and released: a switch.
Scenario oneSwitch() {
    return {"one switch",
            [](const TempStick& stick) {
                stick.saveFolder("SAVEDATA", "name=Active\n");
                stick.saveFolder("SAVEDATA_A", "name=Alpha\n");
            },
            [](sim::Console& console) {
                console.controller().press(15 * SECOND, BUTTON_SQUARE);
                console.controller().tap(15 * SECOND + 300 * MS, BUTTON_R_TRIGGER, 100 * MS);
                console.controller().release(15 * SECOND + 600 * MS, BUTTON_SQUARE);
            },
            16 * SECOND};
}

std::optional<std::string> differenceWith(const sim::GuestOptions& options,
                                          const std::vector<uint8_t>& file) {
    const auto pc = testing_support::runScenario(oneSwitch(), ModuleForm::Pc);
    const auto guest = testing_support::runScenario(oneSwitch(), ModuleForm::File, options, file);
    return testing_support::firstDifference(pc, guest);
}

// Wherever in kernel memory the file is placed.
TEST(Differential, TheShippedFileAgreesWithThePcBuildAtEveryKernelBase) {
    for (const uint32_t base : sim::GUEST_KERNEL_MODULE_BASES) {
        SCOPED_TRACE(base);
        sim::GuestOptions options;
        options.kernelModuleBase = base;
        const auto difference = differenceWith(options, ModuleFileBytes().bytes);
        EXPECT_FALSE(difference) << *difference;
    }
}

// Whichever address of its framebuffer the system reports, in video memory or not, every
// frame of either form shows what was drawn into it.
TEST(Differential, EveryFrameShowsWhatWasDrawnWhateverAddressTheSystemReports) {
    for (const auto place :
         {sim::FramebufferAddress::CachedVideoMemory, sim::FramebufferAddress::UncachedVideoMemory,
          sim::FramebufferAddress::MainMemory}) {
        SCOPED_TRACE(static_cast<int>(place));
        Scenario scenario = oneSwitch();
        scenario.setUp = [place, buttons = scenario.setUp](sim::Console& console) {
            console.display().setFramebufferAddress(place);
            buttons(console);
        };
        const auto pc = testing_support::runScenario(scenario, ModuleForm::Pc);
        const auto file = testing_support::runScenario(scenario, ModuleForm::File);
        EXPECT_FALSE(pc.unshown) << *pc.unshown;
        EXPECT_FALSE(file.unshown) << *file.unshown;
        EXPECT_GE(file.frames.size(), 4u) << "the splash and the overlay were shown";
        const auto difference = testing_support::firstDifference(pc, file);
        EXPECT_FALSE(difference) << *difference;
    }
}

// sceIoOpen and sceIoClose trade identifiers: every open becomes a close.
TEST(Differential, AWrongIdentifierIsCaughtAtTheFirstCallItBindsWrongly) {
    ModuleFileBytes file;
    const uint32_t open = 0x109F50BC;
    const uint32_t close = 0x810C4BC3;
    const uint64_t openAt = file.offsetOfWord(open);
    const uint64_t closeAt = file.offsetOfWord(close);
    file.setWord(openAt, close);
    file.setWord(closeAt, open);
    const auto difference = differenceWith({}, file.bytes);
    ASSERT_TRUE(difference);
    EXPECT_NE(difference->find("the PC build made sceIoOpen"), std::string::npos) << *difference;
    EXPECT_NE(difference->find("the module file sceIoClose"), std::string::npos) << *difference;
}

// The second and third arguments read from each other's register.
TEST(Differential, ASwappedArgumentRegisterIsCaught) {
    sim::GuestOptions options;
    std::swap(options.argumentRegisters[1], options.argumentRegisters[2]);
    const auto difference = differenceWith(options, ModuleFileBytes().bytes);
    ASSERT_TRUE(difference);
    EXPECT_NE(difference->find("call 0 differs"), std::string::npos)
        << "sceKernelCreateThread's priority comes from the register of its entry: " << *difference;
}

// A module built for another calling convention (o32) passes sceKernelCreateThread's fifth and
// sixth arguments on its stack: the console reads registers that nobody set. Read here from
// registers the module never sets before the call, they hold nonsense, and the call is caught.
TEST(Differential, ArgumentsFromRegistersTheModuleNeverSetAreCaught) {
    sim::GuestOptions options;
    options.argumentRegisters = {4, 5, 6, 7, 12, 13, 14, 15};  // $t4 to $t7 for 5 to 8
    const auto difference = differenceWith(options, ModuleFileBytes().bytes);
    ASSERT_TRUE(difference);
    EXPECT_NE(difference->find("sceKernelCreateThread was given 4 bytes at 0xDEADBEEF"),
              std::string::npos)
        << *difference;
}

// The first jump of module_start (to the thread-creation stub) is left as linked, near address 0.
TEST(Differential, ARelocationLeftOutIsCaught) {
    ModuleFileBytes file;
    const sim::ModuleSymbol start = *sim::readModuleFile(file.bytes, 0).findSymbol("module_start");
    const auto relocations = file.relocations();
    size_t jump = relocations.size();
    for (size_t i = 0; i < relocations.size() && jump == relocations.size(); ++i) {
        const auto [offset, type] = relocations[i];
        if (type == 4 && offset >= start.address && offset < start.address + start.size) {
            jump = i;
        }
    }
    ASSERT_LT(jump, relocations.size()) << "module_start makes no call";
    file.setRelocationType(jump, 0);
    const auto difference = differenceWith({}, file.bytes);
    ASSERT_TRUE(difference);
    EXPECT_NE(difference->find("a jump to unmapped memory"), std::string::npos) << *difference;
}

// `quern run` without frames lets the game skip its repaint, which is sound only while the
// module never reads back what is on screen: its code only stores to the framebuffer.
TEST(Differential, TheModuleOnlyWritesTheFramebufferNeverReadsIt) {
    const Scenario scenario = oneSwitch();
    TempStick stick;
    scenario.makeStick(stick);
    sim::Console console(stick.root());
    testing_support::loadModule(console, ModuleForm::File);
    scenario.setUp(console);
    console.startModule();
    console.runUntil(scenario.until);
    const auto& guest = dynamic_cast<const sim::GuestModule&>(*console.module());
    EXPECT_GT(guest.videoMemoryWrites(), 100'000u) << "the splash and the overlay were drawn";
    EXPECT_EQ(guest.videoMemoryReads(), 0u);
}

}  // namespace
