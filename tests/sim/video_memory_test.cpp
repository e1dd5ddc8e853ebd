// Video memory through the CPU's data cache: what the CPU stores at the cached address reaches
// memory, and the screen, only when its line leaves the cache, whole; at the uncached address
// it is there at once. For the PC build's stores as for the emulated CPU's (guest tests).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console.h"
#include "data_cache.h"
#include "platform/system_operations.h"
#include "temp_stick.h"

namespace {

using sim::DataCache;
using sim::VideoMemory;

constexpr uint32_t RED = 0xFF0000FF;
// Offsets one way's size apart fall into the same set of lines.
constexpr uint32_t WAY = DataCache::SETS * DataCache::LINE;

uint32_t wordAt(const std::vector<uint8_t>& memory, uint32_t offset) {
    uint32_t word;
    std::memcpy(&word, memory.data() + offset, 4);
    return word;
}

void storeWord(DataCache& cache, uint32_t offset, uint32_t word) {
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    cache.store(offset, bytes, 4);
}

TEST(DataCache, AStoreReachesMemoryWhenItsLineLeavesTheLeastRecentlyUsedFirst) {
    std::vector<uint8_t> memory(4 * WAY, 0);
    DataCache cache(memory);
    storeWord(cache, 0x100, RED);
    EXPECT_EQ(wordAt(memory, 0x100), 0u) << "still in the cache";
    EXPECT_EQ(cache.firstUnwritten(0, 4 * WAY), 0x100u);

    storeWord(cache, 0x100 + WAY, 1);  // the set's other way
    EXPECT_EQ(wordAt(memory, 0x100), 0u);
    storeWord(cache, 0x100, RED);  // used again: now the other line is the older
    storeWord(cache, 0x100 + 2 * WAY, 2);
    EXPECT_EQ(wordAt(memory, 0x100 + WAY), 1u) << "the least recently used line left";
    EXPECT_EQ(wordAt(memory, 0x100), 0u);
    storeWord(cache, 0x100 + 3 * WAY, 3);
    EXPECT_EQ(wordAt(memory, 0x100), RED);

    EXPECT_TRUE(cache.writeBackAll());
    EXPECT_EQ(wordAt(memory, 0x100 + 3 * WAY), 3u);
    EXPECT_FALSE(cache.firstUnwritten(0, 4 * WAY));
    EXPECT_FALSE(cache.writeBackAll()) << "nothing left to write";
}

// A store takes its whole line into the cache; written back, the line carries what it read
// then over whatever was put into memory meanwhile (the game's next frame): a smear.
TEST(DataCache, ALineWrittenBackCarriesWhatItReadOverWhatWasDrawnSince) {
    std::vector<uint8_t> memory(2 * WAY, 0x11);
    DataCache cache(memory);
    storeWord(cache, 0x40, RED);
    std::memset(memory.data(), 0x22, memory.size());  // drawn into memory, not through the cache
    cache.writeBackAll();
    EXPECT_EQ(wordAt(memory, 0x40), RED);
    EXPECT_EQ(wordAt(memory, 0x44), 0x11111111u) << "the stale rest of the line";
    EXPECT_EQ(wordAt(memory, 0x7C), 0x11111111u);
    EXPECT_EQ(wordAt(memory, 0x80), 0x22222222u) << "the next line was never in the cache";
}

// The PC build is given the console's own addresses, when the PC lets them be had.
class VideoMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!console.display().videoMemory().atConsoleAddresses()) {
            GTEST_SKIP() << "video memory cannot lie at the console's addresses here";
        }
        console.display().setFrameSink(
            [this](const sim::Frame& frame) { frames.push_back(frame); });
    }

    // The framebuffer's address as the system reports it, and its pixel (x, y) there.
    uint32_t* reported() {
        void* address = nullptr;
        int bufferWidth = 0, format = 0;
        sceDisplayGetFrameBuf(&address, &bufferWidth, &format, 0);
        return static_cast<uint32_t*>(address);
    }

    testing_support::TempStick stick;
    sim::Console console{stick.root()};
    std::vector<sim::Frame> frames;
};

TEST_F(VideoMemoryTest, AFrameDrawnThroughTheCachedAddressDoesNotShowWhatWasDrawn) {
    uint32_t* cached = reported();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(cached), VideoMemory::CACHED);
    const uint32_t game = console.display().pixel(10, 10);
    cached[10 * 512 + 10] = RED;
    EXPECT_EQ(console.display().drawnPixel(10, 10), RED);
    sceDisplayWaitVblankStart();

    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].at(10, 10), game) << "the store was still in the cache";
    const auto& unshown = console.display().firstUnshownDrawing();
    ASSERT_TRUE(unshown);
    EXPECT_EQ(unshown->x, 10);
    EXPECT_EQ(unshown->y, 10);
    EXPECT_EQ(unshown->drawn, RED);
    EXPECT_EQ(unshown->shown, game);
    // The game painted its next frame, then its own work pushed the line out of the cache.
    EXPECT_EQ(console.display().pixel(10, 10), RED) << "written back over the game's picture";
    sceDisplayWaitVblankStart();
    EXPECT_EQ(frames.back().at(10, 10), RED) << "a smear of what nobody drew this frame";
}

TEST_F(VideoMemoryTest, AFrameDrawnThroughTheUncachedAddressShowsItAtOnce) {
    auto* uncached = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(reported()) +
                                                 VideoMemory::UNCACHED - VideoMemory::CACHED);
    uncached[10 * 512 + 10] = RED;
    sceDisplayWaitVblankStart();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].at(10, 10), RED);
    EXPECT_FALSE(console.display().firstUnshownDrawing());
}

// A row drawn again with what the CPU already sees there still takes its lines into the cache,
// as on the console, pushing out the lines stored before.
TEST_F(VideoMemoryTest, StoresOfWhatIsThereAlreadyGoThroughTheCacheToo) {
    uint32_t* cached = reported();
    cached[0] = RED;
    reported();  // the next row: what was stored goes through the cache
    ASSERT_NE(console.display().pixel(0, 0), RED);
    // As many more lines of the same set as it has ways, each stored with what it holds.
    for (uint32_t way = 1; way <= DataCache::WAYS; ++way) {
        const uint32_t word = way * WAY / 4;
        cached[word] = console.display().drawnPixel(static_cast<int>(word % 512),
                                                    static_cast<int>(word / 512));
        reported();
    }
    EXPECT_EQ(console.display().pixel(0, 0), RED) << "pushed out of the cache by the others";
}

}  // namespace
