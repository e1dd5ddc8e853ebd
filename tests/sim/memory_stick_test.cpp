// The Memory Stick stand-in behaves as the FAT-formatted stick: names without letter case,
// renames that never replace or merge, no way out of its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "platform/system_operations.h"
#include "temp_stick.h"

namespace {

// The type bits of a regular file in a listing entry's mode (the module only ever asks for a
// folder's).
constexpr uint32_t REGULAR_FILE = 0x2000;

using testing_support::TempStick;

// Opens the folder, then calls sceIoDread until it returns zero or less, keeping each entry's name
// and mode in the order they are read. If the open fails it returns an empty vector, so a refused
// path lists nothing.
std::vector<std::pair<std::string, uint32_t>> listing(const char* path) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    const int fd = sceIoDopen(path);
    if (fd < 0) {
        return entries;
    }
    // One entry is zeroed once and reused for every read, so each read must overwrite the name and
    // mode it returns.
    IoDirEntry entry{};
    while (sceIoDread(fd, &entry) > 0) {
        entries.emplace_back(entry.name, entry.stat.mode);
    }
    sceIoDclose(fd);
    return entries;
}

// A failed open returns the text "<error N>" with the error code, so a test comparing against the
// expected content shows the code in its failure message.
std::string readWhole(const char* path) {
    const int fd = sceIoOpen(path, IO_O_RDONLY, 0777);
    if (fd < 0) {
        return "<error " + std::to_string(fd) + ">";
    }
    std::string content;
    // The 7-byte block makes a read stop in the middle of longer content. For example, 10 bytes
    // come back as 7 and then 3, then 0 ends the loop, so the position must carry over between
    // reads.
    char block[7];
    int count;
    while ((count = sceIoRead(fd, block, sizeof block)) > 0) {
        content.append(block, static_cast<size_t>(count));
    }
    sceIoClose(fd);
    return content;
}

// The stick is declared before the console, so it is built first and its root folder already
// exists when the console takes it.
class MemoryStickTest : public ::testing::Test {
  protected:
    TempStick stick;
    sim::Console console{stick.root()};
};

TEST_F(MemoryStickTest, NamesCompareWithoutCaseAndKeepTheirCase) {
    stick.file("PSP/SaveData_x/Notes.TXT", "hello");
    EXPECT_EQ(readWhole("ms0:/psp/SAVEDATA_X/notes.txt"), "hello");
    EXPECT_EQ(readWhole("MS0:/PSP/savedata_x/NOTES.txt"), "hello");
    const auto entries = listing("ms0:/PSP/");
    // The three entries are ".", "..", and the one folder, so index 2 is that folder, listed with
    // the case it was created with.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].first, "SaveData_x");
}

TEST_F(MemoryStickTest, ListingStartsWithDotEntriesThenAStableOrderAndFillsTheMode) {
    stick.folder("PSP/b");
    stick.folder("PSP/A");
    stick.file("PSP/c", "file");
    const auto entries = listing("ms0:/PSP");
    // Five entries: the two dot entries, then A, b and c.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].first, ".");
    EXPECT_EQ(entries[1].first, "..");
    EXPECT_EQ(entries[2].first, "A");
    EXPECT_EQ(entries[3].first, "b");
    EXPECT_EQ(entries[4].first, "c");
    // Masking with IO_MODE_TYPE_MASK keeps only the type bits, so other bits in the mode do not
    // affect the comparison.
    EXPECT_EQ(entries[0].second & IO_MODE_TYPE_MASK, IO_MODE_DIR);
    EXPECT_EQ(entries[2].second & IO_MODE_TYPE_MASK, IO_MODE_DIR);
    EXPECT_EQ(entries[4].second & IO_MODE_TYPE_MASK, REGULAR_FILE);
    // A second listing must match the first pair by pair, both names and modes.
    EXPECT_EQ(listing("ms0:/PSP"), entries) << "the same folder lists the same way every time";
}

TEST_F(MemoryStickTest, RenameOntoAFolderDifferingOnlyInCaseFailsAndBothKeepTheirContents) {
    stick.file("PSP/SAVEDATA/a.bin", "active");
    stick.file("PSP/savedata_1/b.bin", "stored");
    stick.file("PSP/SAVEDATA_2/c.bin", "other");
    // A snapshot compared after the three refused renames shows that none of them moved or merged
    // anything.
    const auto before = stick.snapshot();

    // SAVEDATA_1 matches the existing savedata_1 without regard to case, so the target counts as
    // taken.
    EXPECT_LT(sceIoRename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_1"), 0);
    EXPECT_LT(sceIoRename("ms0:/PSP/SAVEDATA_2", "ms0:/PSP/savedata"), 0);
    EXPECT_LT(sceIoRename("ms0:/PSP/SAVEDATA_2", "ms0:/PSP/SAVEDATA"), 0);

    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(MemoryStickTest, RenameNeverReplacesAFile) {
    stick.file("PSP/one", "1");
    stick.file("PSP/TWO", "2");
    // "two" names the existing "TWO", so the rename must fail rather than overwrite it.
    EXPECT_LT(sceIoRename("ms0:/PSP/one", "ms0:/PSP/two"), 0);
    EXPECT_EQ(stick.read("PSP/one"), "1");
    EXPECT_EQ(stick.read("PSP/TWO"), "2");
}

TEST_F(MemoryStickTest, RenameMovesAFolderWithItsContentsAndKeepsTheNewCase) {
    stick.file("PSP/SAVEDATA/GAME/DATA.BIN", "data");
    // The source is given in lower case and still finds SAVEDATA.
    EXPECT_EQ(sceIoRename("ms0:/PSP/savedata", "ms0:/PSP/SAVEDATA_0"), 0);
    EXPECT_EQ(stick.pspFolders(), std::vector<std::string>{"SAVEDATA_0"});
    EXPECT_EQ(stick.read("PSP/SAVEDATA_0/GAME/DATA.BIN"), "data");
    // A change of letter case only is a rename of the same folder, not a merge.
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/savedata_0"), 0);
    EXPECT_EQ(stick.pspFolders(), std::vector<std::string>{"savedata_0"});
}

TEST_F(MemoryStickTest, RenameStaysInTheSourcesFolderAsTheConsolesDoes) {
    stick.file("PSP/SAVEDATA_1/ARK_01234/FLASH0.ARK", "firmware");
    stick.folder("PSP/SAVEDATA");
    const auto before = stick.snapshot();
    // The folder part of the new name is ignored, so this is a rename onto the same name.
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_1/ARK_01234", "ms0:/PSP/SAVEDATA/ARK_01234"),
              sim::ERROR_EXISTS);
    // Renaming onto the source's own path gives the same ERROR_EXISTS as the call above, which
    // shows the folder part of that call was ignored.
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_1/ARK_01234", "ms0:/PSP/SAVEDATA_1/ARK_01234"),
              sim::ERROR_EXISTS);
    EXPECT_EQ(stick.snapshot(), before);
    // Another name is given in the source's folder, wherever the new path points.
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_1/ARK_01234", "ms0:/PSP/SAVEDATA/ARK_X"), 0);
    // NOWHERE does not exist, yet the rename succeeds, because only the last name of the new path
    // is used.
    EXPECT_EQ(sceIoRename("ms0:/PSP/SAVEDATA_1/ARK_X", "ms0:/NOWHERE/ARK_Y"), 0);
    EXPECT_EQ(stick.read("PSP/SAVEDATA_1/ARK_Y/FLASH0.ARK"), "firmware");
    EXPECT_EQ(stick.pspFolders(), (std::vector<std::string>{"SAVEDATA", "SAVEDATA_1"}));
    EXPECT_FALSE(stick.exists("PSP/SAVEDATA/ARK_X"));
}

TEST_F(MemoryStickTest, RenameOfAMissingFolderFails) {
    stick.folder("PSP");
    EXPECT_LT(sceIoRename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_0"), 0);
    // A missing source fails even when the new path's folder would be ignored anyway.
    EXPECT_LT(sceIoRename("ms0:/PSP/X", "ms0:/NOWHERE/X"), 0);
}

TEST_F(MemoryStickTest, PathsNeverLeaveTheStickFolder) {
    TempStick outside;
    outside.file("secret.txt", "secret");
    stick.folder("PSP");
    ::symlink(outside.root().c_str(), stick.path("PSP/LINK").c_str());
    // A host absolute path behind the device prefix; it must not reach the outside folder.
    const std::string absolute = "ms0:" + outside.path("secret.txt").string();

    // Five ways out of the stick: dot-dot, a link, no device prefix, a relative name, and a host
    // absolute path. Each must fail both as a file and as a folder.
    for (const std::string& path :
         {std::string("ms0:/PSP/../../secret.txt"), std::string("ms0:/PSP/LINK/secret.txt"),
          std::string("/PSP/x"), std::string("secret.txt"), absolute}) {
        SCOPED_TRACE(path);
        EXPECT_LT(sceIoOpen(path.c_str(), IO_O_RDONLY, 0777), 0);
        EXPECT_LT(sceIoDopen(path.c_str()), 0);
    }
    EXPECT_LT(sceIoRename("ms0:/PSP/LINK/secret.txt", "ms0:/PSP/taken.txt"), 0);
    // A dot-dot target must fail, and nothing may appear outside the stick.
    EXPECT_LT(sceIoRename("ms0:/PSP", "ms0:/PSP/../../escaped"), 0);
    EXPECT_TRUE(outside.exists("secret.txt"));
    // The link that leads out is not part of the stick's listing either.
    for (const auto& [name, mode] : listing("ms0:/PSP")) {
        EXPECT_NE(name, "LINK");
    }
}

TEST_F(MemoryStickTest, NoSymbolicLinkIsFollowedAndALoopIsAnErrorNotAnException) {
    stick.file("PSP/SAVEDATA/a.bin", "active");
    stick.file("PSP/SAVEDATA_0/b.bin", "stored");
    // A link that names itself, beside a folder of the same name in another letter case, and a
    // link to a folder inside the stick.
    ASSERT_EQ(::symlink("savedata", stick.path("PSP/savedata").c_str()), 0);
    // Both links are relative. The first, savedata, names itself, so following it would loop. The
    // second, INSIDE, points to SAVEDATA_0 inside the stick.
    ASSERT_EQ(::symlink("SAVEDATA_0", stick.path("PSP/INSIDE").c_str()), 0);
    const auto before = stick.snapshot();

    // savedata matches the link by exact name, and INSIDE is a link, so both opens must fail
    // rather than reach the folders behind them.
    for (const char* path : {"ms0:/PSP/savedata/a.bin", "ms0:/PSP/INSIDE/b.bin"}) {
        SCOPED_TRACE(path);
        EXPECT_LT(sceIoOpen(path, IO_O_RDONLY, 0777), 0);
    }
    EXPECT_LT(sceIoDopen("ms0:/PSP/INSIDE"), 0);
    EXPECT_LT(sceIoRename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/SAVEDATA"), 0)
        << "the link takes the name in another letter case";
    EXPECT_LT(sceIoRename("ms0:/PSP/INSIDE", "ms0:/PSP/SAVEDATA_1"), 0);
    EXPECT_EQ(stick.snapshot(), before);
    for (const auto& [name, mode] : listing("ms0:/PSP")) {
        EXPECT_TRUE(name != "savedata" && name != "INSIDE") << name << " is listed";
    }
    EXPECT_EQ(readWhole("ms0:/PSP/SAVEDATA/a.bin"), "active") << "the exact name still counts";
    // The refused opens and listings must leave no descriptor open.
    EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
}

// A plain test rather than the fixture, so each pass builds its own stick, outside folder and
// console and starts from scratch.
TEST(MemoryStickRace, AFolderReplacedByALinkDuringASwitchLeadsNowhere) {
    // PSP is swapped for a link to a folder outside between the two renames of a switch, or
    // while the second is under way, after its folders were found.
    for (const bool duringTheRename : {false, true}) {
        SCOPED_TRACE(duringTheRename ? "during the second rename" : "between the renames");
        TempStick stick;
        TempStick outside;
        sim::Console console(stick.root());
        outside.file("SAVEDATA_0/victim.bin", "not on the stick");
        stick.file("PSP/SAVEDATA/a.bin", "active");
        stick.file("PSP/SAVEDATA_0/b.bin", "stored");
        // After the swap, the real PSP sits aside as PSP.moved, and PSP is a link to the outside
        // folder. An ASSERT failure here returns only from the lambda.
        const auto swapPsp = [&] {
            std::filesystem::rename(stick.path("PSP"), stick.path("PSP.moved"));
            ASSERT_EQ(::symlink(outside.root().c_str(), stick.path("PSP").c_str()), 0);
        };

        ASSERT_EQ(sceIoRename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_1"), 0);
        if (duringTheRename) {
            // The guard runs once the second rename has begun. It swaps PSP and then clears
            // itself, so the third rename runs without it.
            console.stick().setRenameGuard([&](std::string_view, std::string_view) {
                swapPsp();
                console.stick().setRenameGuard({});
                return std::optional<int>();
            });
        } else {
            swapPsp();
        }
        // The results are not checked. Only the effect on both folders counts.
        sceIoRename("ms0:/PSP/SAVEDATA_0", "ms0:/PSP/SAVEDATA");
        sceIoRename("ms0:/PSP/SAVEDATA_1", "ms0:/PSP/SAVEDATA");

        // The outside folder must hold exactly its one file, unchanged, whichever path the renames
        // took.
        EXPECT_EQ(
            outside.snapshot(),
            (std::map<std::string, std::string>{{"SAVEDATA_0/victim.bin", "not on the stick"}}));
        // The stored file must stay on the stick, under its old name or its new one.
        EXPECT_TRUE(stick.exists("PSP.moved/SAVEDATA_0/b.bin") ||
                    stick.exists("PSP.moved/SAVEDATA/b.bin"));
    }
}

TEST_F(MemoryStickTest, AFifoOrAnotherSpecialFileIsRefusedAtOnce) {
    stick.folder("PSP/SAVEDATA/XELQ20110315");
    // A FIFO opened for reading waits for a writer under POSIX, so an open that went through to
    // the host would hang the test.
    ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA/XELQ20110315/profile.infos").c_str(), 0644), 0);
    EXPECT_EQ(sceIoOpen("ms0:/PSP/SAVEDATA/XELQ20110315/profile.infos", IO_O_RDONLY, 0777),
              sim::ERROR_ACCESS);
    EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
}

TEST_F(MemoryStickTest, AHostThatCannotRenameWithoutReplacingRenamesNothing) {
    stick.file("PSP/SAVEDATA/a.bin", "active");
    const auto before = stick.snapshot();
    // With no-replace renames refused, the rename must fail with EINVAL as the recorded host error
    // and leave the stick unchanged.
    console.stick().refuseNoReplaceRenames(true);
    EXPECT_LT(sceIoRename("ms0:/PSP/SAVEDATA", "ms0:/PSP/SAVEDATA_0"), 0);
    EXPECT_EQ(console.stick().lastRenameError(), EINVAL);
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(MemoryStickTest, ReadSeekAndEndOfFile) {
    stick.file("PSP/f.bin", "0123456789");
    const int fd = sceIoOpen("ms0:/PSP/f.bin", IO_O_RDONLY, 0777);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    // Traced on "0123456789": 4 bytes ("0123") are read, then a seek to 8 leaves two bytes. A read
    // of 16 then returns 2 ("89"), and the next read returns 0 at the end.
    EXPECT_EQ(sceIoRead(fd, buffer, 4), 4);
    EXPECT_EQ(sceIoLseek(fd, 8, IO_SEEK_SET), 8);
    EXPECT_EQ(sceIoRead(fd, buffer, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(sceIoRead(fd, buffer, 16), 0);
    EXPECT_EQ(sceIoClose(fd), 0);
    // The descriptor number from the closed file must no longer read.
    EXPECT_LT(sceIoRead(fd, buffer, 1), 0) << "a closed descriptor reads nothing";
    EXPECT_LT(sceIoOpen("ms0:/PSP/missing", IO_O_RDONLY, 0777), 0);
    // An open with these flags must fail, whether or not the file exists.
    EXPECT_LT(sceIoOpen("ms0:/PSP/f.bin", 0x0602, 0777), 0) << "the module never writes";
    EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
}

}  // namespace
