// The console's power and USB port as a program meets them: the USB driver's state, a sleep that
// takes the Memory Stick away between two renames, and the lock that holds the sleep off.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "platform/system_operations.h"
#include "temp_stick.h"

namespace {

using sim::Power;
using testing_support::TempStick;

class PowerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stick.saveFolder("SAVEDATA");
        stick.saveFolder("SAVEDATA_0");
    }
    TempStick stick;
    sim::Console console{stick.root()};
};

TEST_F(PowerTest, TheUsbDriverAnswersAsItsTimelineSays) {
    EXPECT_EQ(sceUsbGetState(), Power::ERROR_LIBRARY_NOT_LINKED) << "not loaded, as in most games";
    console.power().setUsb(1'000, Power::Usb::Off);
    console.power().setUsb(2'000, Power::Usb::StorageOn);
    console.power().setUsb(3'000, Power::Usb::Off);
    for (const auto& [time, state] :
         {std::pair<uint64_t, int>{1'000, 0}, {2'500, USB_STATE_ACTIVATED}, {3'000, 0}}) {
        console.runUntil(time);
        EXPECT_EQ(sceUsbGetState(), state) << "at " << time;
    }
}

// What the module must guard against: USB mass storage does not stop the console's own writes.
TEST_F(PowerTest, UsbMassStorageDoesNotStopTheConsolesOwnRenames) {
    console.power().setUsb(0, Power::Usb::StorageOn);
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/SAVEDATA_9"), 0);
}

// What the module must guard against: a sleep between the two renames of a switch takes the
// stick away; mounted afresh, it refuses the second rename and the undo, and no SAVEDATA is left.
TEST_F(PowerTest, ASleepBetweenTheRenamesStrandsTheStick) {
    const int file = sceIoOpen("ms0:/PSP/SAVEDATA_0/GAME0001/DATA.BIN", IO_O_RDONLY, 0777);
    ASSERT_GE(file, 0);
    ASSERT_EQ(sceIoRename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_1"), 0);
    console.power().requestSleepAt(console.clock().now());
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/SAVEDATA"), sim::ERROR_NO_DEVICE);
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_1", "ms0:/PSP/SAVEDATA"), sim::ERROR_NO_DEVICE);
    EXPECT_EQ(stick.pspFolders(), (std::vector<std::string>{"SAVEDATA_0", "SAVEDATA_1"}));
    char byte;
    EXPECT_LT(sceIoRead(file, &byte, 1), 0) << "what was open before the sleep is gone";
    EXPECT_EQ(console.power().sleepsTaken(), 1);

    console.runFor(Power::REMOUNT_US);
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_1", "ms0:/PSP/SAVEDATA"), 0) << "mounted again";
}

TEST_F(PowerTest, TheLockHoldsASleepOffUntilTheLastUnlock) {
    ASSERT_EQ(sceKernelPowerLock(0), 0);
    ASSERT_EQ(sceKernelPowerLock(0), 0);
    console.power().requestSleepAt(console.clock().now());
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_1"), 0);
    EXPECT_EQ(sceKernelPowerUnlock(0), 0);
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/SAVEDATA"), 0);
    EXPECT_EQ(console.power().sleepsTaken(), 0);
    EXPECT_EQ(sceKernelPowerUnlock(0), 0);
    EXPECT_EQ(console.power().sleepsTaken(), 0) << "taken as the next call begins";
    EXPECT_EQ(sceIoDopen("ms0:/PSP"), sim::ERROR_NO_DEVICE);
    EXPECT_EQ(console.power().sleepsTaken(), 1);
    EXPECT_EQ(stick.pspFolders(), (std::vector<std::string>{"SAVEDATA", "SAVEDATA_1"}));
    EXPECT_LT(sceKernelPowerUnlock(0), 0) << "an unlock without a lock";
}

}  // namespace
