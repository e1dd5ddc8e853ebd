// The module linked against another implementation of the system operations than the
// simulated console: a few in-memory fakes, written here, are all it needs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/selector_view.h"
#include "platform/screen.h"
#include "platform/system_operations.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"
#include "profiles/switching.h"

namespace {

// One file, a framebuffer and a record of what the module asked for.
struct FakeSystem {
    // Filled in by sceIoOpen so the test can check the path, flags and mode that loadProfile asked
    // for; the mode check against 0x777 reads this field.
    std::string openedPath;
    int openedFlags = 0;
    int openedMode = 0;
    // Each sceIoRead copies from this string, starting at position, and sceIoOpen sets position
    // back to 0. The string itself is set only by the first test, so the second test reads the
    // same content.
    std::string file;
    size_t position = 0;
    int vblankWaits = 0;
    // Each sceIoRename call, in call order, as "from -> to".
    std::vector<std::string> renames;
    // A buffer of 512 by 272 pixels, all zero. Its width matches the bufferWidth of 512 that
    // sceDisplayGetFrameBuf reports, so a pixel (x, y) is at y * 512 + x.
    std::vector<Color32> framebuffer = std::vector<Color32>(512 * 272, 0);
};
// A single global shared by both tests. Nothing resets it between them, so each test sets or
// clears what it relies on.
FakeSystem fake;

}  // namespace

extern "C" {
// Thread creation fails, so no worker ever runs. The tests call the module's functions directly on
// this thread.
int sceKernelCreateThread(const char*, ThreadEntry, int, int, uint32_t, void*) {
    return -1;
}
int sceKernelStartThread(int, uint32_t, void*) {
    return -1;
}
int sceKernelDelayThread(uint32_t) {
    return 0;
}
uint32_t sceKernelLibcClock(void) {
    return 0;
}
// Reports one sample with every field zero, so no button reads as held.
int sceCtrlPeekBufferPositive(CtrlSample* sample, int) {
    std::memset(sample, 0, sizeof *sample);
    return 1;
}
int sceDisplayGetMode(int* mode, int* width, int* height) {
    *mode = 0;
    *width = 480;
    *height = 272;
    return 0;
}
int sceDisplayGetFrameBuf(void** address, int* bufferWidth, int* pixelFormat, int) {
    *address = fake.framebuffer.data();
    *bufferWidth = 512;
    *pixelFormat = DISPLAY_PIXEL_FORMAT_8888;
    return 0;
}
int sceDisplayWaitVblankStart(void) {
    ++fake.vblankWaits;
    return 0;
}
int sceIoOpen(const char* path, int flags, int mode) {
    fake.openedPath = path;
    fake.openedFlags = flags;
    fake.openedMode = mode;
    fake.position = 0;
    // Only a path ending in profile.infos opens, and it gets handle 3. Every other open fails with
    // -1.
    return fake.openedPath.ends_with("profile.infos") ? 3 : -1;
}
int sceIoRead(int, void* buffer, uint32_t size) {
    // The count is clamped to what is left after position, so position never passes the end of the
    // string. At the end a read returns 0.
    const size_t count = std::min<size_t>(size, fake.file.size() - fake.position);
    std::memcpy(buffer, fake.file.data() + fake.position, count);
    fake.position += count;
    return static_cast<int>(count);
}
int64_t sceIoLseek(int, int64_t offset, int) {
    return offset;
}
int sceIoClose(int) {
    return 0;
}
int sceIoDopen(const char*) {
    return -1;
}
int sceIoDread(int, IoDirEntry*) {
    return 0;
}
int sceIoDclose(int) {
    return 0;
}
// Records the rename and reports success; nothing is moved.
int sceIoRename(const char* from, const char* to) {
    fake.renames.push_back(std::string(from) + " -> " + to);
    return 0;
}
}

namespace {

TEST(OtherPort, TheModuleRunsOnAnyImplementationOfTheSystemOperations) {
    fake.file = "name=Fake\ngui-x=10\ngui-y=20\ncolor-box=00FF00\n";
    loadProfile("SAVEDATA", 0);
    EXPECT_EQ(fake.openedPath, "ms0:/PSP/SAVEDATA/XELQ20110315/profile.infos");
    EXPECT_EQ(fake.openedFlags, 1);
    EXPECT_EQ(fake.openedMode, 0x777);
    EXPECT_STREQ(profileTable[0].name, "Fake");

    drawSelector(0);
    EXPECT_EQ(fake.vblankWaits, 1);
    // The fill colour green (00FF00 in the settings) has a full alpha byte on top. The pixel is 41
    // rows and one column inside the point set by gui-x 10 and gui-y 20.
    EXPECT_EQ(fake.framebuffer[(20 + 41) * 512 + 11], 0xFF00FF00u) << "the name box's fill";
}

// A port without the USB driver and the power lock, which few ports have: the switch is made
// without asking for them.
TEST(OtherPort, ASwitchNeedsNeitherTheUsbDriverNorThePowerLock) {
    // The test only means something when neither symbol exists in this link, so both addresses
    // compare equal to null.
    ASSERT_TRUE(sceUsbGetState == nullptr && sceKernelPowerLock == nullptr);
    // Empties the table that the first test filled before loading two entries afresh.
    clearProfileTable();
    loadProfile("SAVEDATA", 0);
    loadProfile("SAVEDATA_7", 1);
    switchToProfile(1);
    // SAVEDATA moves aside to SAVEDATA_0 first. Only after that can SAVEDATA_7 take the name
    // SAVEDATA.
    EXPECT_EQ(fake.renames, (std::vector<std::string>{"ms0:/PSP/SAVEDATA -> ms0:/PSP/SAVEDATA_0",
                                                      "ms0:/PSP/SAVEDATA_7 -> ms0:/PSP/SAVEDATA"}));
}

}  // namespace
