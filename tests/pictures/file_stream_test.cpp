// The module's file stream: every step is one system call, and a read says how much it got.
#include <gtest/gtest.h>

#include <cstring>

#include "console.h"
#include "pictures/file_stream.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::TempStick;

class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A ten-byte file whose bytes are the digits, so each byte shows its own offset.
        stick.file("PSP/ten.bin", "0123456789");
        console.trace().setRecording(true);
    }
    // Each test must close every stream it opened.
    void TearDown() override { EXPECT_EQ(console.stick().openDescriptorCount(), 0u); }

    TempStick stick;
    sim::Console console{stick.root()};
};

// Two byte reads and two block reads cost four reads in all. So fileGetByte does not buffer ahead;
// each call is one read.
TEST_F(FileStreamTest, EachStepIsOneSystemCall) {
    FileStream* stream = fileOpen("ms0:/PSP/ten.bin");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(console.trace().records().back().arguments(), "[\"ms0:/PSP/ten.bin\",1,511]");

    EXPECT_EQ(fileGetByte(stream), '0');
    EXPECT_EQ(fileGetByte(stream), '1');
    char block[8] = {};
    EXPECT_EQ(fileRead(stream, block, 4), 4u);
    EXPECT_EQ(std::memcmp(block, "2345", 4), 0);
    // A seek counts from the start of the file, and the reads after it begin there again.
    EXPECT_EQ(fileSeek(stream, 1), 1);
    EXPECT_EQ(fileRead(stream, block, 3), 3u);
    EXPECT_EQ(std::memcmp(block, "123", 3), 0);
    fileClose(stream);

    const auto& trace = console.trace();
    EXPECT_EQ(trace.count(Call::IoOpen), 1u);
    EXPECT_EQ(trace.count(Call::IoRead), 4u);
    EXPECT_EQ(trace.count(Call::IoLseek), 1u);
    EXPECT_EQ(trace.count(Call::IoClose), 1u);
    EXPECT_TRUE(trace.recordsOf(Call::IoLseek)[0].arguments().ends_with(",1,0]"))
        << "offset 1 from the start";
}

TEST_F(FileStreamTest, AReadReportsHowManyBytesItGot) {
    FileStream* stream = fileOpen("ms0:/PSP/ten.bin");
    ASSERT_NE(stream, nullptr);
    char block[8];
    // Seeking to 8 leaves two bytes: the first read gets those, the second gets nothing, and the
    // byte read then reports end of file.
    fileSeek(stream, 8);
    EXPECT_EQ(fileRead(stream, block, 4), 2u) << "the file ends two bytes on";
    EXPECT_EQ(fileRead(stream, block, 4), 0u);
    EXPECT_EQ(fileGetByte(stream), FILE_STREAM_EOF);
    EXPECT_EQ(console.trace().count(Call::IoRead), 3u) << "a short read is not retried";
    fileClose(stream);
}

TEST_F(FileStreamTest, AReadErrorDeliversNothing) {
    // The read fails once two bytes have been delivered. The failure shows as 0 bytes and as end
    // of file, not as an error code.
    console.faults().failReadAfter("ten.bin", 2);
    FileStream* stream = fileOpen("ms0:/PSP/ten.bin");
    ASSERT_NE(stream, nullptr);
    char block[8];
    EXPECT_EQ(fileRead(stream, block, 2), 2u);
    EXPECT_EQ(fileRead(stream, block, 4), 0u);
    EXPECT_EQ(fileGetByte(stream), FILE_STREAM_EOF);
    fileClose(stream);
}

TEST_F(FileStreamTest, AFileThatCannotBeOpenedGivesNoStream) {
    EXPECT_EQ(fileOpen("ms0:/PSP/none.bin"), nullptr);
    EXPECT_EQ(fileOpen("ms0:/PSP"), nullptr) << "a folder is not a file";
    EXPECT_EQ(console.trace().count(Call::IoOpen), 2u);
}

// Only one stream can be open. The second open fails without any system call, since the open count
// stays at 1.
TEST_F(FileStreamTest, OneFileAtATime) {
    FileStream* first = fileOpen("ms0:/PSP/ten.bin");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fileOpen("ms0:/PSP/ten.bin"), nullptr) << "the one handle is in use";
    EXPECT_EQ(console.trace().count(Call::IoOpen), 1u);
    fileClose(first);

    FileStream* again = fileOpen("ms0:/PSP/ten.bin");
    ASSERT_NE(again, nullptr) << "closing frees the handle";
    // Reopening starts at offset 0, not where the last stream left off.
    EXPECT_EQ(fileGetByte(again), '0') << "a new file starts at its beginning";
    fileClose(again);
}

}  // namespace
