// Switching profiles on real folders of a simulated Memory Stick that behaves as FAT does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "profile_test_support.h"
#include "profiles/discovery.h"
#include "profiles/profile_table.h"
#include "profiles/switching.h"
#include "temp_stick.h"

namespace {

using sim::Call;
using testing_support::TempStick;

using Snapshot = std::map<std::string, std::string>;

// One rename the switch asked the stick for, as names under PSP/; done is true only when the stick
// answered 0, and only done renames move anything in afterRenames.
struct Rename {
    std::string from;
    std::string to;
    bool done;
};

// The snapshot with every file of a renamed folder under its new name.
Snapshot afterRenames(const Snapshot& before, const std::vector<Rename>& renames) {
    // Applies the done renames in order, each to the result of the ones before it. For example,
    // {SAVEDATA -> SAVEDATA_1 done, SAVEDATA_2 -> SAVEDATA done} first moves PSP/SAVEDATA/x to
    // PSP/SAVEDATA_1/x, then PSP/SAVEDATA_2/y to PSP/SAVEDATA/y. A refused rename leaves the
    // snapshot as it was.
    Snapshot after = before;
    for (const Rename& rename : renames) {
        if (!rename.done) {
            continue;
        }
        // A fresh map is built because keys change, and editing the map while iterating it would
        // revisit moved entries.
        Snapshot moved;
        // The trailing slash keeps a rename of SAVEDATA from also catching paths under SAVEDATA_0
        // or SAVEDATAX.
        const std::string prefix = "PSP/" + rename.from + "/";
        for (const auto& [path, content] : after) {
            if (path.starts_with(prefix)) {
                moved["PSP/" + rename.to + "/" + path.substr(prefix.size())] = content;
            } else {
                moved[path] = content;
            }
        }
        after = std::move(moved);
    }
    return after;
}

// Each test gets a fresh temporary stick and a console over it, with recording on, so renamesMade
// can read the arguments of every rename.
class SwitchingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The profile table is global, so entries from an earlier test would otherwise still be
        // present here.
        profile_tests::resetProfileTable();
        stick.folder("PSP");
        console.trace().setRecording(true);
    }

    // Save-data folders, each with a settings file naming it.
    void makeFolders(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            // The settings hold only the first 15 characters of the name; the first test checks
            // the file against the same cut.
            stick.saveFolder(name, "name=" + name.substr(0, 15) + "\n");
        }
    }

    // Only present entries are matched, so a free entry still holding a folder name is never
    // picked. A name that is not listed records a failure and returns MAX_PROFILES.
    static uint32_t indexOf(const std::string& folder) {
        for (uint32_t i = 0; i < MAX_PROFILES; ++i) {
            if (profileTable[i].present && folder == profileTable[i].folder) {
                return i;
            }
        }
        ADD_FAILURE() << folder << " is not listed";
        return MAX_PROFILES;
    }

    // The renames the switch asked for, as stick paths without "ms0:/PSP/", with their outcome.
    std::vector<Rename> renamesMade() {
        std::vector<Rename> renames;
        for (const auto& record : console.trace().recordsOf(Call::IoRename)) {
            // arguments: ["ms0:/PSP/<from>","ms0:/PSP/<to>"]
            const std::string& a = record.arguments();
            // The arguments look like ["ms0:/PSP/X","ms0:/PSP/Y"], 27 characters long. The
            // separator "," is found at 12. from is substr(2, 10), which skips [" at the front. to
            // starts at 15 and takes 27 - 12 - 5 = 10 characters, which drops the closing "].
            const size_t split = a.find("\",\"");
            const std::string from = a.substr(2, split - 2);
            const std::string to = a.substr(split + 3, a.size() - split - 5);
            const std::string root = "ms0:/PSP/";
            EXPECT_TRUE(from.starts_with(root) && to.starts_with(root)) << a;
            // Any nonzero result counts as refused, whatever error the stick gave.
            renames.push_back(
                {from.substr(root.size()), to.substr(root.size()), record.result == 0});
        }
        return renames;
    }

    // Flattening to one string makes a failed EXPECT_EQ print both whole sequences, order and
    // outcome included.
    static std::string describe(const std::vector<Rename>& renames) {
        std::string text;
        for (const Rename& r : renames) {
            text += r.from + " -> " + r.to + (r.done ? " done; " : " refused; ");
        }
        return text;
    }

    TempStick stick;
    // Members are built in declaration order, so the stick exists before the console built on its
    // root, and the console is destroyed first.
    sim::Console console{stick.root()};
};

// Each case lists the active folder's move to the lowest SAVEDATA_n that no listed folder holds,
// then the chosen folder's move to SAVEDATA. In the first case 0 and 2 are taken, so the free name
// is SAVEDATA_1.
TEST_F(SwitchingTest, TheActiveFolderTakesTheFirstFreeNameAndTheChosenOneBecomesActive) {
    struct SwitchCase {
        const char* label;
        std::vector<std::string> folders;
        std::string chosen;
        std::vector<Rename> renames;
    };
    // SAVEDATA plus SAVEDATA_0 to SAVEDATA_18, twenty folders, so the first free number is 19.
    std::vector<std::string> nineteen = {"SAVEDATA"};
    for (int n = 0; n < 19; ++n) {
        nineteen.push_back("SAVEDATA_" + std::to_string(n));
    }
    const std::vector<SwitchCase> cases = {
        {"a gap in the numbers is filled",
         {"SAVEDATA", "SAVEDATA_0", "SAVEDATA_2"},
         "SAVEDATA_2",
         {{"SAVEDATA", "SAVEDATA_1", true}, {"SAVEDATA_2", "SAVEDATA", true}}},
        {"the chosen folder's own name still counts as taken",
         {"SAVEDATA", "SAVEDATA_0"},
         "SAVEDATA_0",
         {{"SAVEDATA", "SAVEDATA_1", true}, {"SAVEDATA_0", "SAVEDATA", true}}},
        {"names in use in any letter case are skipped",
         {"SAVEDATA", "savedata_0", "SaveData_1", "SAVEDATA_3"},
         "SAVEDATA_3",
         {{"SAVEDATA", "SAVEDATA_2", true}, {"SAVEDATA_3", "SAVEDATA", true}}},
        {"SAVEDATA_01 does not take SAVEDATA_1",
         {"SAVEDATA", "SAVEDATA_0", "SAVEDATA_01"},
         "SAVEDATA_01",
         {{"SAVEDATA", "SAVEDATA_1", true}, {"SAVEDATA_01", "SAVEDATA", true}}},
        {"any stored-profile name can be chosen",
         {"SAVEDATA", "SAVEDATAX"},
         "SAVEDATAX",
         {{"SAVEDATA", "SAVEDATA_0", true}, {"SAVEDATAX", "SAVEDATA", true}}},
        {"a lower-case name becomes SAVEDATA",
         {"SAVEDATA", "savedata_5"},
         "savedata_5",
         {{"SAVEDATA", "SAVEDATA_0", true}, {"savedata_5", "SAVEDATA", true}}},
        {"nineteen listed take SAVEDATA_0 to SAVEDATA_18",
         nineteen,
         "SAVEDATA_7",
         {{"SAVEDATA", "SAVEDATA_19", true}, {"SAVEDATA_7", "SAVEDATA", true}}},
        {"without an active folder only the second rename succeeds",
         {"SAVEDATA_0"},
         "SAVEDATA_0",
         {{"SAVEDATA", "SAVEDATA_1", false}, {"SAVEDATA_0", "SAVEDATA", true}}},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case rebuilds PSP from nothing, so folders from the previous case cannot take a
        // name.
        std::filesystem::remove_all(stick.path("PSP"));
        stick.folder("PSP");
        makeFolders(c.folders);
        scanProfiles();
        // The snapshot is taken after scanning, and the trace is cleared after it, so only the
        // switch's own calls are compared.
        const Snapshot before = stick.snapshot();
        const uint32_t index = indexOf(c.chosen);
        console.trace().clear();

        switchToProfile(index);

        EXPECT_EQ(describe(renamesMade()), describe(c.renames));
        EXPECT_EQ(stick.snapshot(), afterRenames(before, c.renames));
        // The chosen folder sits under SAVEDATA only when its rename succeeded; its settings file
        // must then be read there unchanged.
        if (c.renames.back().done) {
            EXPECT_EQ(stick.read("PSP/SAVEDATA/XELQ20110315/profile.infos"),
                      "name=" + c.chosen.substr(0, 15) + "\n")
                << "the settings travel with their folder";
        }
    }
}

// Entry 0 is the active folder itself, entry 5 is free but keeps a stale name, and none of the
// other indices names a present entry. Every call must leave the stick untouched.
TEST_F(SwitchingTest, EntryZeroFreeEntriesAndIndicesPastTheTableRenameNothing) {
    makeFolders({"SAVEDATA", "SAVEDATA_0"});
    scanProfiles();
    // A stale entry left behind by an earlier scan: free, so neither chosen nor in the way.
    std::strcpy(profileTable[5].folder, "SAVEDATA_1");
    profileTable[5].present = 0;
    const Snapshot before = stick.snapshot();

    for (const uint32_t index : {0u, 2u, 5u, 19u, 20u, 21u, 0xFFFFFFFFu}) {
        switchToProfile(index);
    }

    EXPECT_EQ(console.trace().count(Call::IoRename), 0u);
    EXPECT_EQ(stick.snapshot(), before);
}

// Entry 7 is a freed copy of entry 1 renamed SAVEDATA_0. The active folder still moves to
// SAVEDATA_0, so a free entry's name never counts as taken.
TEST_F(SwitchingTest, AFreeEntryDoesNotTakeItsName) {
    makeFolders({"SAVEDATA", "SAVEDATA_1"});
    scanProfiles();
    profileTable[7] = profileTable[1];
    std::strcpy(profileTable[7].folder, "SAVEDATA_0");
    profileTable[7].present = 0;

    switchToProfile(1);

    EXPECT_EQ(describe(renamesMade()),
              describe({{"SAVEDATA", "SAVEDATA_0", true}, {"SAVEDATA_1", "SAVEDATA", true}}));
}

TEST_F(SwitchingTest, ANameTheTableDoesNotKnowIsPassedOverForTheNextFreeOne) {
    // Nineteen folders listed before any SAVEDATA_n, so the folder SAVEDATA_0 is not listed; and
    // SAVEDATA_1 is a file. The table offers both names and the stick refuses them.
    std::vector<std::string> folders = {"SAVEDATA", "SAVEDATA_0"};
    // SAVEDATA-a to SAVEDATA-s are nineteen folders. Because '-' sorts before '_', they fill the
    // table ahead of SAVEDATA_0, as the assertion on entry 19 checks.
    for (char c = 'a'; c < 'a' + 19; ++c) {
        folders.push_back(std::string("SAVEDATA-") + c);
    }
    makeFolders(folders);
    stick.file("PSP/SAVEDATA_1", "a file");
    scanProfiles();
    ASSERT_STREQ(profileTable[19].folder, "SAVEDATA-s");
    const Snapshot before = stick.snapshot();
    console.trace().clear();

    // Entry 3 is SAVEDATA-c: entry 0 is SAVEDATA, and entries 1 to 3 are the -a, -b and -c
    // folders.
    switchToProfile(3);

    // SAVEDATA_0 is refused as an existing folder, and SAVEDATA_1 as an existing file. SAVEDATA_2
    // is the first name the stick accepts.
    const std::vector<Rename> expected = {{"SAVEDATA", "SAVEDATA_0", false},
                                          {"SAVEDATA", "SAVEDATA_1", false},
                                          {"SAVEDATA", "SAVEDATA_2", true},
                                          {"SAVEDATA-c", "SAVEDATA", true}};
    EXPECT_EQ(describe(renamesMade()), describe(expected));
    // Each refusal must be the exists error, the only answer that makes the switch try the next
    // number.
    for (const auto& record : console.trace().recordsOf(Call::IoRename)) {
        EXPECT_TRUE(record.result == 0 || record.result == sim::ERROR_EXISTS) << record.result;
    }
    EXPECT_EQ(stick.snapshot(), afterRenames(before, expected));
}

TEST_F(SwitchingTest, WhenAllFiftyNamesExistEachFreeOneIsTriedAndNothingMoves) {
    // Only nineteen of them are listed, so the table offers names the stick already has.
    std::vector<std::string> folders = {"SAVEDATA"};
    for (int n = 0; n < 50; ++n) {
        folders.push_back("SAVEDATA_" + std::to_string(n));
    }
    makeFolders(folders);
    scanProfiles();
    const Snapshot before = stick.snapshot();
    console.trace().clear();

    // Entry 1 is SAVEDATA_0, the first name after SAVEDATA in the listing.
    switchToProfile(1);

    // Listed by name: 0, 1, 10 to 19, 2, 20 to 25; the table leaves 3 to 9 and 26 to 49 free.
    std::vector<Rename> expected;
    // The loop covers 3 to 9, then jumps from 9 to 26 and runs up to 49: 7 + 24 = 31 names, each
    // already on the stick. The chosen folder's rename is still asked for afterwards and refused.
    for (int n = 3; n < 50; n = n == 9 ? 26 : n + 1) {
        expected.push_back({"SAVEDATA", "SAVEDATA_" + std::to_string(n), false});
    }
    expected.push_back({"SAVEDATA_0", "SAVEDATA", false});
    EXPECT_EQ(describe(renamesMade()), describe(expected));
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(SwitchingTest, OnlyTheExistingNameAnswerMovesOnToAnotherNumber) {
    makeFolders({"SAVEDATA", "SAVEDATA_0"});
    scanProfiles();
    const Snapshot before = stick.snapshot();
    // The first rename call fails with an error other than exists. No other number is tried, the
    // chosen folder's rename is still asked for and refused, and the stick ends as it began.
    console.faults().failRename(1);  // an error of the stick, not "already exists"
    console.trace().clear();

    switchToProfile(1);

    EXPECT_EQ(describe(renamesMade()),
              describe({{"SAVEDATA", "SAVEDATA_1", false}, {"SAVEDATA_0", "SAVEDATA", false}}));
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(SwitchingTest, WhenTheSecondRenameFailsTheFirstIsTakenBack) {
    makeFolders({"SAVEDATA", "SAVEDATA_0"});
    stick.file("PSP/SAVEDATA_1", "a file");
    scanProfiles();
    const Snapshot before = stick.snapshot();
    // The fault count includes refused calls. Call 1 (SAVEDATA_1) is refused by the file, call 2
    // moves SAVEDATA to SAVEDATA_2, call 3 is the chosen folder's rename and is made to fail, and
    // call 4 undoes call 2.
    console.faults().failRename(3);
    console.trace().clear();

    switchToProfile(1);

    EXPECT_EQ(describe(renamesMade()), describe({{"SAVEDATA", "SAVEDATA_1", false},
                                                 {"SAVEDATA", "SAVEDATA_2", true},
                                                 {"SAVEDATA_0", "SAVEDATA", false},
                                                 {"SAVEDATA_2", "SAVEDATA", true}}));
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(SwitchingTest, WhenTheSecondRenameAndItsUndoFailALaterSwitchRestoresAnActiveFolder) {
    makeFolders({"SAVEDATA", "SAVEDATA_0"});
    scanProfiles();
    const Snapshot before = stick.snapshot();
    // Call 1 moves SAVEDATA to SAVEDATA_1, call 2 (the chosen folder's rename) fails, and call 3
    // (the undo) fails. The stick is left with SAVEDATA_0 and SAVEDATA_1 and no SAVEDATA.
    console.faults().failRename(2);
    console.faults().failRename(3);
    console.trace().clear();

    switchToProfile(1);

    EXPECT_EQ(describe(renamesMade()), describe({{"SAVEDATA", "SAVEDATA_1", true},
                                                 {"SAVEDATA_0", "SAVEDATA", false},
                                                 {"SAVEDATA_1", "SAVEDATA", false}}));
    EXPECT_EQ(stick.pspFolders(), (std::vector<std::string>{"SAVEDATA_0", "SAVEDATA_1"}))
        << "no folder is lost, only the active name";
    scanProfiles();
    EXPECT_EQ(profile_tests::describe(profileTable[0]),
              profile_tests::describe(profile_tests::defaultProfile("SAVEDATA")))
        << "no active folder: entry 0 holds the defaults";
    ASSERT_STREQ(profileTable[1].folder, "SAVEDATA_0");
    ASSERT_STREQ(profileTable[2].folder, "SAVEDATA_1");
    console.trace().clear();

    // The renames of this second switch are calls 4 and 5, past both injected faults. Its end
    // state matches the first switch having simply succeeded.
    switchToProfile(1);

    // Without an active folder the first rename is refused as missing, not as existing: no
    // other number is tried, and the second rename gives the stick its SAVEDATA again.
    EXPECT_EQ(describe(renamesMade()),
              describe({{"SAVEDATA", "SAVEDATA_2", false}, {"SAVEDATA_0", "SAVEDATA", true}}));
    EXPECT_EQ(stick.snapshot(), afterRenames(before, {{"SAVEDATA", "SAVEDATA_1", true},
                                                      {"SAVEDATA_0", "SAVEDATA", true}}));
}

}  // namespace

namespace {

// The custom firmware's own folder inside the active save data, which it cannot start without.
constexpr const char* FIRMWARE = "ARK_01234";

// The switch goes ahead unless the active save data holds the firmware folder and the chosen one
// is not known to hold it. The chosen copy is spelt in lower case, and it still counts.
TEST_F(SwitchingTest, NoSwitchLeavesTheActiveSaveDataWithoutTheFirmwareFolderItHolds) {
    struct FirmwareCase {
        const char* label;
        bool activeHasIt;
        bool chosenHasIt;
        const char* listingFault;  // listings of paths with this part are refused
        bool switched;
    };
    const std::vector<FirmwareCase> cases = {
        {"the chosen profile lacks it: nothing is renamed", true, false, nullptr, false},
        {"both hold it: the two renames", true, true, nullptr, true},
        {"only the chosen one holds it: the two renames", false, true, nullptr, true},
        {"no firmware on the stick: the two renames", false, false, nullptr, true},
        {"the stick will not say: the two renames", true, false, FIRMWARE, true},
        {"the chosen one's folder will not list: taken as missing", true, true, "SAVEDATA_1/ARK",
         false},
    };
    for (const FirmwareCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(stick.path("PSP"));
        stick.folder("PSP");
        // Faults are cleared per case, so the listing fault of one case cannot carry into the
        // next.
        console.faults().clear();
        makeFolders({"SAVEDATA", "SAVEDATA_1"});
        if (c.activeHasIt) {
            stick.file("PSP/SAVEDATA/ARK_01234/FLASH0.ARK", "active firmware");
        }
        if (c.chosenHasIt) {
            stick.file("PSP/SAVEDATA_1/ark_01234/FLASH0.ARK", "stored firmware");
        }
        if (c.listingFault != nullptr) {
            console.faults().failListingOpen(c.listingFault);
        }
        scanProfiles();
        const Snapshot before = stick.snapshot();
        console.trace().clear();

        switchToProfile(1);

        const std::vector<Rename> expected = {{"SAVEDATA", "SAVEDATA_0", true},
                                              {"SAVEDATA_1", "SAVEDATA", true}};
        EXPECT_EQ(describe(renamesMade()), describe(c.switched ? expected : std::vector<Rename>{}));
        EXPECT_EQ(stick.snapshot(), c.switched ? afterRenames(before, expected) : before);
        // Only opens that succeeded (result >= 0) need a close. Matching the counts and finding no
        // open descriptor shows that no listing is left open on any path.
        const auto opened = console.trace().recordsOf(Call::IoDopen);
        EXPECT_EQ(static_cast<size_t>(std::count_if(opened.begin(), opened.end(),
                                                    [](const auto& r) { return r.result >= 0; })),
                  console.trace().count(Call::IoDclose))
            << "every listing opened to ask is closed at once";
        EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
    }
}

}  // namespace

namespace {

// While USB mass storage is on, a PC may have the stick mounted: the module renames nothing. A
// driver that does not answer (its library not loaded) means no USB.
TEST_F(SwitchingTest, NothingIsRenamedWhileUsbMassStorageIsOn) {
    struct UsbCase {
        const char* label;
        std::optional<sim::Power::Usb> usb;  // none: the library is not loaded
        bool switched;
    };
    const std::vector<UsbCase> cases = {
        {"the USB library not loaded", std::nullopt, true},
        {"loaded, mass storage off", sim::Power::Usb::Off, true},
        {"mass storage on", sim::Power::Usb::StorageOn, false},
    };
    for (const UsbCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(stick.path("PSP"));
        stick.folder("PSP");
        makeFolders({"SAVEDATA", "SAVEDATA_1"});
        // No value means the USB library is not loaded, which the power simulation models as
        // NotLoaded.
        console.power().setUsb(console.clock().now(), c.usb.value_or(sim::Power::Usb::NotLoaded));
        scanProfiles();
        const Snapshot before = stick.snapshot();
        console.trace().clear();

        switchToProfile(1);

        const std::vector<Rename> expected = {{"SAVEDATA", "SAVEDATA_0", true},
                                              {"SAVEDATA_1", "SAVEDATA", true}};
        EXPECT_EQ(describe(renamesMade()), describe(c.switched ? expected : std::vector<Rename>{}));
        EXPECT_EQ(stick.snapshot(), c.switched ? afterRenames(before, expected) : before);
        // The USB state is asked for exactly once per switch, even when the answer stops it.
        EXPECT_EQ(console.trace().count(Call::UsbGetState), 1u);
        // The lock and unlock counts must match in every case, including the one that renames
        // nothing.
        EXPECT_EQ(console.trace().count(Call::PowerLock), console.trace().count(Call::PowerUnlock))
            << "an unlock follows every lock";
    }
}

// The renames, and the undo of the first, run under the power lock: a sleep asked for between
// them waits until they are done.
TEST_F(SwitchingTest, ASleepAskedForDuringTheSwitchWaitsUntilItIsWhole) {
    makeFolders({"SAVEDATA", "SAVEDATA_1"});
    // The file takes SAVEDATA_0, so the switch makes three renames. Each file operation costs 100,
    // so the sleep requested at now + 250 falls while the renames are running.
    stick.file("PSP/SAVEDATA_0", "a file: the first name is refused, so three renames");
    console.clock().setFileOperationCost(100);
    scanProfiles();
    console.trace().clear();
    console.power().requestSleepAt(console.clock().now() + 250);  // after the first rename

    switchToProfile(1);

    std::vector<Call> calls;
    for (const auto& record : console.trace().records()) {
        // Listings are left out, so the sequence compared is only the lock, the USB query, the
        // renames and the unlock.
        if (record.call != Call::IoDopen && record.call != Call::IoDclose) {
            calls.push_back(record.call);
        }
    }
    EXPECT_EQ(calls, (std::vector<Call>{Call::PowerLock, Call::UsbGetState, Call::IoRename,
                                        Call::IoRename, Call::IoRename, Call::PowerUnlock}));
    EXPECT_EQ(describe(renamesMade()), describe({{"SAVEDATA", "SAVEDATA_0", false},
                                                 {"SAVEDATA", "SAVEDATA_2", true},
                                                 {"SAVEDATA_1", "SAVEDATA", true}}));
    // The sleep waits for the unlock and is then taken at the next call into the console, here the
    // scan, which still returns 0.
    EXPECT_EQ(console.power().sleepsTaken(), 0) << "held off until the unlock";
    EXPECT_EQ(scanProfiles(), 0);
    EXPECT_EQ(console.power().sleepsTaken(), 1) << "taken at the next call";
}

}  // namespace
