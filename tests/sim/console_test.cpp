// The simulated console's clock, display, controller, threads, loader, trace and faults.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "platform/screen.h"
#include "platform/system_operations.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::TempStick;

// Each test gets a fresh temporary stick and a console built on its root, in that order.
class ConsoleTest : public ::testing::Test {
  protected:
    TempStick stick;
    sim::Console console{stick.root()};
};

// Where a module draws for the address the system reports, as ours does: a framebuffer in video
// memory through its uncached address (video_memory_test.cpp shows why).
uint32_t* uncached(void* reported) {
    // One unsigned comparison checks both bounds, because an address below CACHED wraps to a huge
    // difference and fails it. Only cached video memory is moved to its uncached alias; main
    // memory and uncached addresses come back unchanged.
    auto address = reinterpret_cast<uintptr_t>(reported);
    if (address - sim::VideoMemory::CACHED < sim::VideoMemory::BYTES) {
        address += sim::VideoMemory::UNCACHED - sim::VideoMemory::CACHED;
    }
    return reinterpret_cast<uint32_t*>(address);
}

// ---- clock --------------------------------------------------------------------------------

TEST_F(ConsoleTest, SleepsAdvanceTheClockAndFileOperationsMayCostTime) {
    // A fresh console's clock starts at 0 and advances only through virtual time.
    EXPECT_EQ(sceKernelLibcClock(), 0u);
    sceKernelDelayThread(1500);
    EXPECT_EQ(sceKernelLibcClock(), 1500u);

    stick.file("PSP/f", "x");
    // Both the open and the close cost 2000: 1500 + 2000 + 2000 = 5500. The file is made before
    // the cost is set, so making it costs nothing.
    console.clock().setFileOperationCost(2000);
    const int fd = sceIoOpen("ms0:/PSP/f", IO_O_RDONLY, 0777);
    sceIoClose(fd);
    EXPECT_EQ(sceKernelLibcClock(), 5500u);
}

TEST_F(ConsoleTest, TheThirtyTwoBitReadingWraps) {
    // The reading starts 100 below 2^32, so after 300 it wraps to 200. In uint32_t, 200 minus
    // (2^32 - 100) is 300.
    console.clock().setReadingOffset(0xFFFFFFFFull - 99);
    const uint32_t before = sceKernelLibcClock();
    sceKernelDelayThread(300);
    const uint32_t after = sceKernelLibcClock();
    EXPECT_LT(after, before);
    EXPECT_EQ(after - before, 300u) << "unsigned subtraction still gives the elapsed time";
}

// ---- display ------------------------------------------------------------------------------

TEST_F(ConsoleTest, VerticalBlanksComeAt5994Hertz) {
    // Sixty blanks take 1001000 microseconds, which is 59.94 per second. vblankAfter gives the
    // first blank strictly after a time, so a time exactly at blank 7 yields 8.
    EXPECT_EQ(sim::Display::vblankTime(60), 1001000u);
    EXPECT_EQ(sim::Display::vblankAfter(0), 1u);
    EXPECT_EQ(sim::Display::vblankAfter(sim::Display::vblankTime(7)), 8u);
    sceDisplayWaitVblankStart();
    EXPECT_EQ(console.clock().now(), sim::Display::vblankTime(1));
    for (int i = 0; i < 59; ++i) {
        sceDisplayWaitVblankStart();
    }
    EXPECT_EQ(console.clock().now(), 1001000u);
    EXPECT_EQ(console.display().verticalBlanks(), 60u);
}

TEST_F(ConsoleTest, AFrameIsCapturedBeforeTheGameRepaints) {
    std::vector<sim::Frame> frames;
    console.display().setFrameSink([&](const sim::Frame& frame) { frames.push_back(frame); });
    // The game's pixel is read before anything is drawn, to compare against after the repaint.
    const uint32_t game = console.display().pixel(10, 10);

    int mode, width, height, bufferWidth, format;
    void* address = nullptr;
    sceDisplayGetMode(&mode, &width, &height);
    sceDisplayGetFrameBuf(&address, &bufferWidth, &format, mode);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(bufferWidth, 512);
    EXPECT_EQ(format, DISPLAY_PIXEL_FORMAT_8888);
    // The row stride is the reported buffer width of 512, not the visible width.
    uncached(address)[10 * 512 + 10] = 0xFF0000FF;
    sceDisplayWaitVblankStart();
    sceDisplayWaitVblankStart();

    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].at(10, 10), 0xFF0000FFu) << "what a person saw at the first blank";
    EXPECT_EQ(frames[1].at(10, 10), game) << "the game painted over it afterwards";
    EXPECT_EQ(console.display().pixel(10, 10), game);
}

// Frame sinks skip comparing frames the display already knows to be unchanged, and the game
// paints again only the rows something drew over: both must notice a pixel anywhere.
TEST_F(ConsoleTest, EachFrameSaysWhetherItShowsTheSameAsTheOneBefore) {
    std::vector<sim::Frame> frames;
    console.display().setFrameSink([&](const sim::Frame& frame) { frames.push_back(frame); });
    const uint32_t game = console.display().pixel(479, 271);
    struct Step {
        const char* what;
        std::vector<std::pair<int, int>> drawn;  // pixels the module sets before the blank
        bool sameAsBefore;
    };
    const Step steps[] = {
        {"the first frame", {}, false},
        {"a pixel drawn", {{10, 10}}, false},
        {"the same pixel drawn again", {{10, 10}}, true},
        {"nothing drawn: the game's picture again", {}, false},
        {"nothing drawn again", {}, true},
        {"the last visible pixel", {{479, 271}}, false},
        {"the first pixel", {{0, 0}}, false},
    };
    for (const Step& step : steps) {
        void* address = nullptr;
        int bufferWidth = 0, format = 0;
        sceDisplayGetFrameBuf(&address, &bufferWidth, &format, 0);
        for (const auto& [x, y] : step.drawn) {
            uncached(address)[y * bufferWidth + x] = 0xFF0000FF;
        }
        sceDisplayWaitVblankStart();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().sameAsBefore, step.sameAsBefore) << step.what;
        for (const auto& [x, y] : step.drawn) {
            EXPECT_EQ(frames.back().at(x, y), 0xFF0000FFu) << step.what;
        }
    }
    EXPECT_EQ(frames.size(), std::size(steps));
    // Pixel (0, 0) was drawn in the last step and has since been painted back with the game's
    // picture.
    EXPECT_EQ(console.display().pixel(0, 0), console.display().gamePicture()[0]);
    EXPECT_EQ(console.display().pixel(479, 271), game) << "painted over after its frame";
}

// In a 16-bit buffer the game paints its picture narrowed to the format (the upper bits of each
// channel), and a frame shows every pixel widened back, the upper bits repeated below.
TEST_F(ConsoleTest, A16BitFramebufferIsPaintedAndSeenInItsFormat) {
    struct Case {
        int format;
        uint32_t stored;    // a pixel as the module writes it
        uint32_t seen;      // as the frame shows it
        uint32_t gameSeen;  // the game's 0xFF6496C8 painted and seen
    };
    // 0xFF6496C8: red 200, green 150, blue 100. 5650 keeps 25, 37, 12, seen as 206, 150, 99.
    const Case cases[] = {
        {sim::Display::PIXEL_FORMAT_5650, 0xF800, 0xFFFF0000, 0xFF6396CE},
        {sim::Display::PIXEL_FORMAT_5551, 0x801F, 0xFF0000FF, 0xFF6394CE},
        {sim::Display::PIXEL_FORMAT_4444, 0xF0F0, 0xFF00FF00, 0xFF6699CC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        console.display().setPixelFormat(c.format);
        console.display().setGamePicture(std::vector<uint32_t>(480 * 272, 0xFF6496C8));
        std::vector<sim::Frame> frames;
        console.display().setFrameSink([&](const sim::Frame& frame) { frames.push_back(frame); });
        console.display().setPixel(7, 3, c.stored);
        sceDisplayWaitVblankStart();
        sceDisplayWaitVblankStart();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].at(7, 3), c.seen);
        EXPECT_EQ(frames[0].at(8, 3), c.gameSeen);
        EXPECT_EQ(frames[1].at(7, 3), c.gameSeen) << "the game painted over it";
        // The sink captures frames, which lives only for this iteration, by reference, so it is
        // detached before that vector goes away.
        console.display().setFrameSink(nullptr);
    }
}

TEST_F(ConsoleTest, TheReportedFramebufferCanBeNullOrOfAnotherShape) {
    // The address starts non-null, so the call must overwrite it for the null report to show.
    void* address = &console;
    int bufferWidth = 0, format = 0;
    console.display().setReportNullAddress(true);
    sceDisplayGetFrameBuf(&address, &bufferWidth, &format, 0);
    EXPECT_EQ(address, nullptr);

    console.display().setReportNullAddress(false);
    console.display().setPixelFormat(sim::Display::PIXEL_FORMAT_5650);
    console.display().setBufferWidth(768);
    sceDisplayGetFrameBuf(&address, &bufferWidth, &format, 0);
    EXPECT_NE(address, nullptr);
    EXPECT_EQ(bufferWidth, 768);
    EXPECT_EQ(format, sim::Display::PIXEL_FORMAT_5650);
    // The size is in 32-bit words: 768 × 272 pixels × 2 bytes / 4 bytes per word.
    EXPECT_EQ(console.display().memory().size(), 768u * 272 * 2 / 4)
        << "a 16-bit buffer is half the size";
}

#if defined(__SANITIZE_ADDRESS__)
// The PC build may reach the buffer and nothing past it, wherever it lies and through either
// address of video memory: a module that draws 32-bit rows of 512 into a buffer of another
// shape is caught at the first pixel past its end.
TEST_F(ConsoleTest, AWritePastASmallerFramebufferIsCaught) {
    for (const auto place :
         {sim::FramebufferAddress::CachedVideoMemory, sim::FramebufferAddress::UncachedVideoMemory,
          sim::FramebufferAddress::MainMemory}) {
        SCOPED_TRACE(static_cast<int>(place));
        console.display().setFramebufferAddress(place);
        console.display().setPixelFormat(sim::Display::PIXEL_FORMAT_5650);
        void* address = nullptr;
        int bufferWidth = 0, format = 0;
        sceDisplayGetFrameBuf(&address, &bufferWidth, &format, 0);
        const size_t words = console.display().memory().size();
        // With 16-bit pixels two share a word, so 512 × 272 / 2 words. The last one is writable
        // and the next one must be caught.
        ASSERT_EQ(words, 512u * 272 / 2);
        uncached(address)[words - 1] = 1;
        // volatile keeps the write from being dropped, and it is tried both through the converted
        // address and the reported one.
        EXPECT_DEATH(static_cast<volatile uint32_t*>(uncached(address))[words] = 1,
                     "AddressSanitizer");
        EXPECT_DEATH(static_cast<volatile uint32_t*>(address)[words] = 1, "AddressSanitizer");
    }
}
#endif

// ---- controller ---------------------------------------------------------------------------

TEST_F(ConsoleTest, TheControllerFollowsItsTimeline) {
    // The tap holds 0x0200 from 2000 until 2500. The samples at 999, 2499 and 2500 show that each
    // change takes effect exactly at its time.
    console.controller().press(1000, 0x8000);
    console.controller().tap(2000, 0x0200, 500);
    console.controller().release(4000, 0x8000);
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {0, 0},         {999, 0},       {1000, 0x8000}, {2000, 0x8200},
        {2499, 0x8200}, {2500, 0x8000}, {4000, 0}};
    for (const auto& [time, buttons] : expected) {
        console.runUntil(time);
        CtrlSample sample{};
        EXPECT_EQ(sceCtrlPeekBufferPositive(&sample, 1), 1);
        EXPECT_EQ(sample.buttons, buttons) << "at " << time;
    }
}

// ---- threads ------------------------------------------------------------------------------

std::vector<std::string>* events = nullptr;

// The name comes from the argument bytes; "a" waits 1000 between events and "b" 1500. Returning
// argSize gives exit status 1 for a one-byte name.
int sleeper(uint32_t argSize, void* argp) {
    const std::string name(static_cast<const char*>(argp), argSize);
    for (int i = 0; i < 3; ++i) {
        events->push_back(name + "@" + std::to_string(sceKernelLibcClock()));
        sceKernelDelayThread(name == "a" ? 1000 : 1500);
    }
    return static_cast<int>(argSize);
}

TEST_F(ConsoleTest, ThreadsRunDeterministicallyInVirtualTime) {
    std::vector<std::string> seen;
    events = &seen;
    const int a = sceKernelCreateThread("a", sleeper, 16, 8192, 0, nullptr);
    const int b = sceKernelCreateThread("b", sleeper, 16, 8192, 0, nullptr);
    char nameA[] = "a";
    char nameB[] = "b";
    sceKernelStartThread(a, 1, nameA);
    sceKernelStartThread(b, 1, nameB);
    nameA[0] = 'x';  // the thread has its own copy of the arguments
    console.runUntil(10000);
    // At time 0 "a" runs before "b" because it was started first. After that, the order of the
    // events follows virtual time.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a@0", "b@0", "a@1000", "b@1500", "a@2000", "b@3000"}));
    EXPECT_EQ(console.threads().find(a)->state, sim::ThreadState::Ended);
    EXPECT_EQ(console.threads().find(a)->exitStatus, 1);
    EXPECT_EQ(console.clock().now(), 10000u);
    events = nullptr;
}

int forever(uint32_t, void*) {
    for (;;) {
        sceDisplayWaitVblankStart();
    }
}

// Destroying the console ends a thread still blocked waiting for a blank, leaving no active
// console behind.
TEST(ConsoleLifetime, AThreadStillWaitingEndsWithTheConsole) {
    TempStick stick;
    {
        sim::Console console(stick.root());
        sceKernelStartThread(sceKernelCreateThread("forever", forever, 16, 8192, 0, nullptr), 0,
                             nullptr);
        console.runFor(100000);
        EXPECT_EQ(console.threads().all()[0]->state, sim::ThreadState::WaitingVblank);
    }
    EXPECT_FALSE(sim::Console::hasActive());
}

TEST_F(ConsoleTest, TimedActionsRunAtTheirTime) {
    uint64_t ranAt = 0;
    console.at(12345, [&] { ranAt = console.clock().now(); });
    // An action scheduled at 12345 has not run at 12344 and runs at exactly its time.
    console.runUntil(12344);
    EXPECT_EQ(ranAt, 0u);
    console.runUntil(20000);
    EXPECT_EQ(ranAt, 12345u);
}

// ---- loader -------------------------------------------------------------------------------

int startCalls = 0;
int stopCalls = 0;
// Each call returns its count, so the result of startModule shows which function ran and how
// often.
int fakeStart(uint32_t, void*) {
    return ++startCalls;
}
int fakeStop(uint32_t, void*) {
    return 100 + ++stopCalls;
}

// The identifiers are in the same order as the three pointers after them: stop, start, info.
struct FakeTable {
    uint32_t identifiers[3];
    ModuleEntryFunction stop;  // deliberately not in the usual order: found by identifier
    ModuleEntryFunction start;
    const ModuleInfo* info;
};
extern const ModuleInfo fakeInfo;
const FakeTable fakeTable = {
    {NID_MODULE_STOP, NID_MODULE_START, NID_MODULE_INFO}, fakeStop, fakeStart, &fakeInfo};
// Only the second export carries EXPORT_ATTR_SYSTEM_LIBRARY and the table; the first is another
// library with no table.
const ModuleExportEntry fakeExports[2] = {
    {"OtherLibrary", 0, 0x0001, 4, 0, 0, nullptr},
    {nullptr, 0, EXPORT_ATTR_SYSTEM_LIBRARY, 4, 1, 2, &fakeTable},
};
// The exports run from fakeExports[0] up to the end pointer &fakeExports[2], so both entries are
// in range.
const ModuleInfo fakeInfo = {0,       {0, 1}, "fake", nullptr, &fakeExports[0], &fakeExports[2],
                             nullptr, nullptr};

TEST_F(ConsoleTest, TheLoaderFindsTheEntryPointsByIdentifier) {
    ASSERT_TRUE(console.loadModule(fakeInfo));
    EXPECT_EQ(sim::findEntryPoints(fakeInfo)->info, &fakeInfo);
    EXPECT_EQ(console.startModule(), 1);
    console.stopModuleAt(5000);
    console.runUntil(4999);
    EXPECT_EQ(stopCalls, 0);
    console.runUntil(5000);
    EXPECT_EQ(stopCalls, 1);

    // Ending the range at fakeExports[1] leaves only the other library, so no entry points are
    // found and loading fails.
    const ModuleInfo noExports = {
        0, {0, 1}, "none", nullptr, &fakeExports[0], &fakeExports[1], nullptr, nullptr};
    EXPECT_FALSE(console.loadModule(noExports));
}

// ---- trace --------------------------------------------------------------------------------

TEST_F(ConsoleTest, TheTraceCountsEveryCallAndRecordsWhenAskedTo) {
    stick.folder("PSP");
    // Counts are kept even while recording is off, but no records are.
    sceKernelLibcClock();
    EXPECT_EQ(console.trace().count(Call::LibcClock), 1u);
    EXPECT_TRUE(console.trace().records().empty()) << "recording is off by default";

    console.trace().setRecording(true);
    sceKernelDelayThread(250);
    sceIoOpen("ms0:/PSP/\"odd\"", IO_O_RDONLY, 0777);
    std::ostringstream json;
    console.trace().writeJsonLines(json);
    // Time is taken when a call starts: the delay is at 0 and the open at 250. The mode 0777
    // prints as 511, and the quotes in the path are escaped.
    EXPECT_EQ(json.str(),
              "{\"t\":0,\"call\":\"sceKernelDelayThread\",\"args\":[250],\"result\":0}\n"
              "{\"t\":250,\"call\":\"sceIoOpen\",\"args\":[\"ms0:/PSP/"
              "\\\"odd\\\"\",1,511],\"result\":-2147418110}\n");
}

// ---- faults -------------------------------------------------------------------------------

TEST_F(ConsoleTest, InjectedFaultsHitTheChosenCalls) {
    stick.file("PSP/A/profile.infos", std::string(300, 'x'));
    stick.folder("PSP/B");
    stick.folder("PSP/C");
    char buffer[100];

    // The second matching open fails, while the first descriptor stays usable for the reads below.
    console.faults().failOpen("profile.infos", 2);
    const int first = sceIoOpen("ms0:/PSP/A/profile.infos", IO_O_RDONLY, 0777);
    EXPECT_GE(first, 0);
    EXPECT_LT(sceIoOpen("ms0:/PSP/A/profile.infos", IO_O_RDONLY, 0777), 0)
        << "the second open fails";

    // After 150 bytes, a first read of 100 succeeds, and the next, which would cross byte 150,
    // fails.
    console.faults().failReadAfter("profile.infos", 150);
    EXPECT_EQ(sceIoRead(first, buffer, 100), 100);
    EXPECT_LT(sceIoRead(first, buffer, 100), 0) << "a read part-way through the file fails";
    console.faults().clear();

    console.faults().shortReads("profile.infos", 30);
    EXPECT_EQ(sceIoRead(first, buffer, 100), 30);
    sceIoClose(first);

    // Three entries can be read, and the fourth read fails.
    console.faults().failListingReadAfter(3);
    const int listing = sceIoDopen("ms0:/PSP");
    IoDirEntry entry{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sceIoDread(listing, &entry), 1);
    }
    EXPECT_LT(sceIoDread(listing, &entry), 0);
    sceIoDclose(listing);
    console.faults().failListingOpen("PSP");
    EXPECT_LT(sceIoDopen("ms0:/PSP"), 0);

    // The second rename call fails, and the same rename succeeds when it is tried again.
    console.faults().failRename(2);
    EXPECT_EQ(sceIoRename("ms0:/PSP/B", "ms0:/PSP/B2"), 0);
    EXPECT_LT(sceIoRename("ms0:/PSP/C", "ms0:/PSP/C2"), 0);
    EXPECT_EQ(sceIoRename("ms0:/PSP/C", "ms0:/PSP/C3"), 0);

    console.faults().failThreadCreation();
    EXPECT_LT(sceKernelCreateThread("t", forever, 16, 8192, 0, nullptr), 0);
}

}  // namespace
