// Rebuilding the profile table from real folders on a small simulated Memory Stick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "profile_test_support.h"
#include "profiles/discovery.h"
#include "profiles/profile_table.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::TempStick;

// Each test starts from a reset profile table and a stick that holds an empty PSP folder. The
// console is built over stick.root(), so stick must be declared before console: members are
// initialised in declaration order.
class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // profileTable is module-wide state, so without this reset, entries from an earlier test
        // would still be present.
        profile_tests::resetProfileTable();
        stick.folder("PSP");
    }

    // The folder of every entry, "-" for a free one, up to the last present entry.
    static std::vector<std::string> tableFolders() {
        // Every entry of profileTable is visited, so the vector has one slot per table index, with
        // "-" at the free ones.
        std::vector<std::string> folders;
        for (const Profile& p : profileTable) {
            folders.push_back(p.present ? p.folder : "-");
        }
        // Only the trailing free entries are trimmed, so a free index between present ones stays
        // visible as "-".
        while (!folders.empty() && folders.back() == "-") {
            folders.pop_back();
        }
        return folders;
    }

    TempStick stick;
    sim::Console console{stick.root()};
};

// Entry 0 is SAVEDATA wherever it falls in the listing. Stored folders take indices 1, 2, … in the
// order the listing returns them, and keep the case they have on the stick, as "savedata_x" does.
TEST_F(DiscoveryTest, StoredProfilesFollowTheActiveOneInListingOrderWithTheirOwnCase) {
    stick.saveFolder("SAVEDATA", "name=Active\n");
    stick.saveFolder("SAVEDATA_0", "name=Zero\n");
    stick.saveFolder("savedata_x", "name=Lower\n");
    stick.saveFolder("SAVEDATAX", "name=Ex\n");

    EXPECT_EQ(scanProfiles(), 0);

    // The stick lists by name, byte for byte: 'X' < '_' < 's'.
    EXPECT_EQ(tableFolders(),
              (std::vector<std::string>{"SAVEDATA", "SAVEDATAX", "SAVEDATA_0", "savedata_x"}));
    // Each name comes from the settings file inside that entry's folder, so the names show which
    // folder landed at which index.
    EXPECT_STREQ(profileTable[0].name, "Active");
    EXPECT_STREQ(profileTable[1].name, "Ex");
    EXPECT_STREQ(profileTable[2].name, "Zero");
    EXPECT_STREQ(profileTable[3].name, "Lower");
}

// None of the decoys qualifies: too short, a wrong or shifted prefix, or "SAVEDAT_" instead of
// "SAVEDATA". SAVEDATA_2 has a valid name, but it is a file and not a folder.
TEST_F(DiscoveryTest, OnlyFoldersOfNineOrMoreCharactersStartingWithSavedataAreStored) {
    stick.saveFolder("SAVEDATA");
    for (const char* name : {"SAVEDAT", "SAVE_DATA_1", "XSAVEDATA_1", "SAVEDAT_10", "GAME"}) {
        stick.folder(std::string("PSP/") + name);
    }
    stick.file("PSP/SAVEDATA_2", "a file, not a folder");
    console.trace().setRecording(true);

    scanProfiles();

    EXPECT_EQ(tableFolders(), std::vector<std::string>{"SAVEDATA"});
    // The scan keeps reading past every refused entry until the listing returns 0.
    EXPECT_EQ(console.trace().recordsOf(Call::IoDread).back().result, 0) << "read to its end";
    EXPECT_EQ(console.trace().count(Call::IoOpen), 1u) << "only entry 0's settings were read";
}

// Plain "SAVEDATA" is refused here: it is entry 0's folder, not a stored profile. Only bytes 1 to
// 8 are compared without case. From the ninth byte on, any byte is accepted, even a high one.
TEST_F(DiscoveryTest, IsProfileFolderNameFoldsOnlyTheFirstEightLetters) {
    struct NameCase {
        const char* name;
        bool stored;
    };
    // "@" and "`" sit just below 'A' and 'a' in ASCII. They check that the case folding treats no
    // neighbouring byte as a letter.
    const std::vector<NameCase> cases = {
        {nullptr, false},      {"", false},
        {"SAVEDATA", false},   {"savedata", false},
        {"SAVEDAT", false},    {"SAVEDATA_", true},
        {"savedata_", true},   {"SaVeDaTa_1", true},
        {"SAVEDATAx", true},   {"SAVEDATA\xE9", true},
        {"SAVE DATA", false},  {"SAVEDAT\xC1_1", false},
        {"XSAVEDATA", false},  {"SAVEDATA_abcdefghijklmnopqrstuvwxyz0123456789", true},
        {"SAVEDAT@_1", false}, {"SAVEDAT`_1", false},
    };
    for (const NameCase& c : cases) {
        // A null pointer is answered with false rather than dereferenced.
        EXPECT_EQ(isProfileFolderName(c.name), c.stored) << (c.name ? c.name : "(null)");
    }
}

// The table has twenty entries, entry 0 plus indices 1 to 19. Here 25 candidate folders compete
// for the nineteen stored slots.
TEST_F(DiscoveryTest, TwentyFiveProfileFoldersGiveTheFirstNineteenInListingOrder) {
    stick.saveFolder("SAVEDATA");
    std::vector<std::string> names;
    for (char c = 'A'; c < 'A' + 25; ++c) {
        names.push_back(std::string("SAVEDATA_") + c);
        stick.saveFolder(names.back(), "name=" + names.back() + "\n");
    }
    console.trace().setRecording(true);

    scanProfiles();

    std::vector<std::string> expected = {"SAVEDATA"};
    // SAVEDATA_A to SAVEDATA_S: the first nineteen names, in listing order.
    expected.insert(expected.end(), names.begin(), names.begin() + 19);
    EXPECT_EQ(tableFolders(), expected);
    EXPECT_STREQ(profileTable[19].name, "SAVEDATA_S");
    // ".", "..", SAVEDATA, then the nineteen: the listing is not read any further.
    EXPECT_EQ(console.trace().count(Call::IoDread), 22u);
    // One settings file is opened for each of the twenty present entries.
    EXPECT_EQ(console.trace().count(Call::IoOpen), 20u);
    EXPECT_EQ(console.trace().count(Call::IoDclose), 1u);
    EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
}

// A folder name longer than 30 characters is refused after its index is taken. That index stays
// free, and the next folder moves on to the index after it.
TEST_F(DiscoveryTest, ANameOverThirtyCharactersUsesUpItsIndex) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_A", "name=A\n");
    const std::string tooLong = "SAVEDATA_B" + std::string(21, 'x');  // 31 characters
    const std::string longest = "SAVEDATA_C" + std::string(20, 'x');  // 30 characters
    stick.saveFolder(tooLong, "name=Long\n");
    stick.saveFolder(longest, "name=Longest\n");
    stick.saveFolder("SAVEDATA_D");

    scanProfiles();

    EXPECT_EQ(tableFolders(),
              (std::vector<std::string>{"SAVEDATA", "SAVEDATA_A", "-", longest, "SAVEDATA_D"}));
    EXPECT_STREQ(profileTable[3].name, "Longest");
}

// B's long name takes index 2 without being stored. A, then C to S, fill indices 1 and 3 to 19, so
// T is never listed. Present entries are 1 + 18 = 19.
TEST_F(DiscoveryTest, RefusedNamesStillCountTowardsTheLimitOfNineteen) {
    stick.saveFolder("SAVEDATA");
    for (char c = 'A'; c < 'A' + 20; ++c) {
        stick.saveFolder(std::string("SAVEDATA_") + c + (c == 'B' ? std::string(21, 'x') : ""));
    }
    scanProfiles();
    EXPECT_EQ(profileTable[2].present, 0);
    EXPECT_STREQ(profileTable[19].folder, "SAVEDATA_S");
    int present = 0;
    for (const Profile& p : profileTable) {
        present += p.present;
    }
    EXPECT_EQ(present, 19) << "entry 0 and eighteen stored profiles";
}

// Entry 0 is filled even when the stick has no SAVEDATA folder. It carries that folder name and
// the defaults, with name "?", and SAVEDATA_0 still lands at index 1.
TEST_F(DiscoveryTest, WithoutTheActiveFolderEntryZeroStillHoldsTheDefaults) {
    stick.saveFolder("SAVEDATA_0", "name=Zero\n");
    scanProfiles();
    EXPECT_EQ(tableFolders(), (std::vector<std::string>{"SAVEDATA", "SAVEDATA_0"}));
    EXPECT_EQ(profile_tests::describe(profileTable[0]),
              profile_tests::describe(profile_tests::defaultProfile("SAVEDATA")));
}

// Each scan rebuilds the table from the listing, so a removed folder does not linger at its old
// index.
TEST_F(DiscoveryTest, AScanForgetsWhatThePreviousOneListed) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_0");
    stick.saveFolder("SAVEDATA_1");
    scanProfiles();
    ASSERT_EQ(tableFolders().size(), 3u);
    std::filesystem::remove_all(stick.path("PSP/SAVEDATA_0"));
    scanProfiles();
    EXPECT_EQ(tableFolders(), (std::vector<std::string>{"SAVEDATA", "SAVEDATA_1"}));
}

// When the directory cannot be opened, entry 0 is still loaded, with its name read from its
// settings file, and scanProfiles still returns 0. No descriptor exists, so nothing is read or
// closed.
TEST_F(DiscoveryTest, AListingThatCannotBeOpenedLeavesOnlyEntryZero) {
    stick.saveFolder("SAVEDATA", "name=Active\n");
    stick.saveFolder("SAVEDATA_0");
    console.faults().failListingOpen("ms0:/PSP/");
    console.trace().setRecording(true);

    EXPECT_EQ(scanProfiles(), 0);

    EXPECT_EQ(tableFolders(), std::vector<std::string>{"SAVEDATA"});
    EXPECT_STREQ(profileTable[0].name, "Active");
    const auto opens = console.trace().recordsOf(Call::IoDopen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].arguments(), R"(["ms0:/PSP/"])");
    EXPECT_EQ(console.trace().count(Call::IoDread), 0u);
    EXPECT_EQ(console.trace().count(Call::IoDclose), 0u);
}

// After four good reads, the fifth read fails. Entries stored before the error stay, the listing
// is still closed once, and the result is still 0.
TEST_F(DiscoveryTest, AListingThatFailsPartWayEndsTheScanWithWhatWasListed) {
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_0");
    stick.saveFolder("SAVEDATA_1");
    stick.saveFolder("SAVEDATA_2");
    // ".", "..", SAVEDATA and SAVEDATA_0 come through; the next read fails.
    console.faults().failListingReadAfter(4);
    console.trace().setRecording(true);

    EXPECT_EQ(scanProfiles(), 0);

    EXPECT_EQ(tableFolders(), (std::vector<std::string>{"SAVEDATA", "SAVEDATA_0"}));
    const auto reads = console.trace().recordsOf(Call::IoDread);
    ASSERT_EQ(reads.size(), 5u) << "no read after the error";
    EXPECT_LT(reads.back().result, 0);
    EXPECT_EQ(console.trace().count(Call::IoDclose), 1u);
    EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
}

}  // namespace
