// Listing and switching the profiles of a mounted stick with the module's own code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "companion/stick_profiles.h"
#include "companion/stick_switch.h"
#include "temp_stick.h"

namespace {

using namespace quern::companion;
using testing_support::TempStick;

// All listings and plans in these tests use the same order, so entry numbers stay the same between
// readProfiles and planSwitch.
constexpr auto BY_NAME = ListingOrder::ByName;

class CompanionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stick.saveFolder("SAVEDATA", "name=Main\nctrl-show=GI\ngui-x=20\nctrl-switch=true\n");
        stick.saveFolder("SAVEDATA_0", "name=Speedrun\ncolor-box=FF8000\n");
        stick.file("PSP/SAVEDATA_0/XELQ20110315/profile.bmp", "GIF89a");
        // A lowercase folder is still a profile. In byte order, 's' sorts after every "SAVEDATA…"
        // name, so it gets entry 3.
        stick.saveFolder("savedata_kids", "name=Kids\n");
        // "SAVEDATA_" plus 25 letters is 34 characters, over the 30 allowed. It still takes entry
        // 2 in name order, since '_' followed by 'x' sorts after "SAVEDATA_0", but the entry is
        // left empty and the folder is unlisted.
        stick.saveFolder("SAVEDATA_" + std::string(25, 'x'));
    }
    TempStick stick;
};

TEST_F(CompanionTest, ListShowsTheModulesTableAndWhatItLeavesOut) {
    // entries holds only listed profiles, so the index into entries and the entry number differ
    // after the gap at 2.
    const StickProfiles profiles = readProfiles(stick.root(), BY_NAME);
    ASSERT_EQ(profiles.entries.size(), 3u);
    EXPECT_EQ(profiles.entries[0].entry, 0);
    EXPECT_EQ(profiles.entries[1].entry, 1);
    EXPECT_STREQ(profiles.entries[1].profile.folder, "SAVEDATA_0");
    EXPECT_EQ(profiles.entries[1].picture, PictureState::Refused);
    EXPECT_EQ(profiles.entries[2].entry, 3) << "entry 2 stays empty for the long name";
    EXPECT_STREQ(profiles.entries[2].profile.folder, "savedata_kids");
    EXPECT_EQ(profiles.entries[2].picture, PictureState::Missing);
    ASSERT_EQ(profiles.unlisted.size(), 1u);
    EXPECT_EQ(profiles.unlisted[0].reason, "name over 30 characters: entry 2 stays empty");

    std::ostringstream text;
    printProfiles(profiles, text);
    // The whole text is compared, so a change to any label, colour default or line order fails
    // here.
    EXPECT_EQ(text.str(),
              "0 (active)  SAVEDATA  \"Main\"\n"
              "    colours: border #000000, box #FFFFFF, text #000000; picture missing, framed\n"
              "    overlay at (20, 215), opened with Square+L, switches on a second press\n"
              "1  SAVEDATA_0  \"Speedrun\"\n"
              "    colours: border #000000, box #FF8000, text #000000; picture refused, framed\n"
              "3  savedata_kids  \"Kids\"\n"
              "    colours: border #000000, box #FFFFFF, text #000000; picture missing, framed\n"
              "not listed: SAVEDATA_xxxxxxxxxxxxxxxxxxxxxxxxx: name over 30 characters: entry 2 "
              "stays empty\n");

    // In JSON, colours are written as #RRGGBB strings, and the buttons appear as the same words as
    // in the text listing.
    const auto json = profilesJson(profiles);
    EXPECT_EQ(json["profiles"][1]["boxColor"], "#FF8000");
    EXPECT_EQ(json["profiles"][0]["showButtons"], "Square+L");
    EXPECT_EQ(json["notListed"][0]["folder"], "SAVEDATA_" + std::string(25, 'x'));
}

TEST_F(CompanionTest, TargetsAreEntryNumbersOrFolderNames) {
    const StickProfiles profiles = readProfiles(stick.root(), BY_NAME);
    // A target may be an entry number, a folder name in any letter case, or a profile name. Entry
    // 2 throws because no profile is listed there.
    EXPECT_EQ(findEntry(profiles, "3"), 3);
    EXPECT_EQ(findEntry(profiles, "SAVEDATA_0"), 1);
    EXPECT_EQ(findEntry(profiles, "SAVEDATA_KIDS"), 3) << "FAT names without letter case";
    EXPECT_EQ(findEntry(profiles, "Speedrun"), 1) << "a profile's own name";
    EXPECT_THROW(findEntry(profiles, "2"), std::runtime_error);
    EXPECT_THROW(findEntry(profiles, "SAVEDATA_9"), std::runtime_error);
}

TEST_F(CompanionTest, APlanRenamesNothingAndShowsTheModulesTwoRenames) {
    // snapshot maps each path on the stick to its contents, so comparing before and after shows
    // that planning wrote nothing.
    const auto before = stick.snapshot();
    const SwitchPlan plan = planSwitch(stick.root(), 3, BY_NAME);
    EXPECT_EQ(stick.snapshot(), before);
    ASSERT_EQ(plan.renames.size(), 2u);
    // The active folder has to be moved out first, or the second rename would land on an existing
    // SAVEDATA. It goes to the lowest free SAVEDATA_N; _0 is taken, so it gets _1.
    EXPECT_EQ(plan.renames[0], (Rename{"PSP/SAVEDATA", "PSP/SAVEDATA_1"}));
    EXPECT_EQ(plan.renames[1], (Rename{"PSP/savedata_kids", "PSP/SAVEDATA"}));
    EXPECT_TRUE(planSwitch(stick.root(), 0, BY_NAME).renames.empty())
        << "the active profile switches nothing";
}

TEST_F(CompanionTest, ASwitchRenamesTheTwoFoldersAndReportsTheNewActiveProfile) {
    // A plan made just before is carried out, so the stick still matches what the plan expected.
    const SwitchOutcome outcome =
        performSwitch(stick.root(), planSwitch(stick.root(), 3, BY_NAME), BY_NAME);
    EXPECT_TRUE(outcome.switched);
    EXPECT_FALSE(outcome.unchanged);
    EXPECT_FALSE(outcome.undo);
    EXPECT_EQ(outcome.activeName, "Kids");
    // saveFolder puts a DATA.BIN naming its folder in each profile, so the contents show which
    // folder ended up under which name.
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of savedata_kids");
    EXPECT_EQ(stick.read("PSP/SAVEDATA_1/GAME0001/DATA.BIN"), "save data of SAVEDATA");
}

TEST_F(CompanionTest, WhenTheSecondRenameFailsTheModuleTakesTheFirstBack) {
    const auto before = stick.snapshot();
    SwitchHooks hooks;
    // failRename(2) makes the console's second rename fail; the hook runs after the checks, so
    // only the renames are affected.
    hooks.beforeRenames = [](sim::Console& console) { console.faults().failRename(2); };
    const SwitchOutcome outcome =
        performSwitch(stick.root(), planSwitch(stick.root(), 1, BY_NAME), BY_NAME, hooks);
    ASSERT_EQ(outcome.renames.size(), 2u);
    EXPECT_GE(outcome.renames[0].result, 0);
    EXPECT_LT(outcome.renames[1].result, 0);
    ASSERT_TRUE(outcome.undo);
    // The undo reverses the first rename, moving SAVEDATA_1 back to SAVEDATA.
    EXPECT_EQ(*outcome.undo, (Rename{"PSP/SAVEDATA_1", "PSP/SAVEDATA"}));
    EXPECT_GE(outcome.undo->result, 0);
    EXPECT_FALSE(outcome.switched);
    EXPECT_TRUE(outcome.unchanged);
    // After a full undo, the record of the switch is removed along with the lock, which is why the
    // snapshot matches.
    EXPECT_FALSE(outcome.recordKept);
    EXPECT_EQ(outcome.activeName, "Main");
    EXPECT_EQ(stick.snapshot(), before) << "no record, no lock file, nothing renamed";
}

TEST_F(CompanionTest, AStickThatChangedSinceThePlanIsNotTouched) {
    const SwitchPlan plan = planSwitch(stick.root(), 3, BY_NAME);
    // The plan's first target, SAVEDATA_1, now exists. performSwitch checks the stick against the
    // plan again and throws before renaming.
    stick.saveFolder("SAVEDATA_1");  // now the module would pick another free name
    const auto before = stick.snapshot();
    EXPECT_THROW(performSwitch(stick.root(), plan, BY_NAME), std::runtime_error);
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(CompanionTest, ANameTheStickGainsWhileTheSwitchStartsIsNotReplacedByAnother) {
    // Between the last check and the first rename the planned name appears: the module would
    // take the next free number, which nobody confirmed, so nothing is renamed at all.
    const SwitchPlan plan = planSwitch(stick.root(), 3, BY_NAME);
    ASSERT_EQ(plan.renames[0], (Rename{"PSP/SAVEDATA", "PSP/SAVEDATA_1"}));
    SwitchHooks hooks;
    // The folder appears after the checks have passed. The switch must stop instead of letting the
    // module pick SAVEDATA_2, which nobody confirmed.
    hooks.beforeRenames = [&](sim::Console&) { stick.saveFolder("SAVEDATA_1"); };
    const auto before = stick.snapshot();
    const SwitchOutcome outcome = performSwitch(stick.root(), plan, BY_NAME, hooks);
    // This ends as an unchanged outcome, not an exception, because the problem is found at the
    // first rename.
    EXPECT_TRUE(outcome.unchanged);
    EXPECT_FALSE(outcome.switched);
    EXPECT_EQ(outcome.activeName, "Main");
    // The only difference from the earlier snapshot is the folder the hook made.
    auto expected = before;
    expected["PSP/SAVEDATA_1/GAME0001/DATA.BIN"] = "save data of SAVEDATA_1";
    EXPECT_EQ(stick.snapshot(), expected);
}

TEST_F(CompanionTest, NamesTheStickHasAlreadyArePassedOverAsTheModuleDoes) {
    // A plain file, not a profile, that still takes the name SAVEDATA_1.
    stick.file("PSP/SAVEDATA_1", "a file the module does not list");
    const SwitchPlan plan = planSwitch(stick.root(), 3, BY_NAME);
    // The plan records the taken name it skips, and the first rename goes to SAVEDATA_2.
    EXPECT_EQ(plan.passedOver, std::vector<std::string>{"PSP/SAVEDATA_1"});
    EXPECT_EQ(plan.renames[0], (Rename{"PSP/SAVEDATA", "PSP/SAVEDATA_2"}));
    const SwitchOutcome outcome = performSwitch(stick.root(), plan, BY_NAME);
    EXPECT_TRUE(outcome.switched);
    ASSERT_EQ(outcome.passedOver.size(), 1u);
    // The switch tries the skipped name as the module would, gets sim::ERROR_EXISTS, and goes on
    // to the planned name.
    EXPECT_EQ(outcome.passedOver[0].result, sim::ERROR_EXISTS);
    EXPECT_EQ(stick.read("PSP/SAVEDATA_2/GAME0001/DATA.BIN"), "save data of SAVEDATA");
    EXPECT_EQ(stick.read("PSP/SAVEDATA_1"), "a file the module does not list");
}

TEST_F(CompanionTest, ANameInAnotherLetterCaseIsRefusedBeforeAnyRename) {
    // On a PC file system that tells letter case apart: a file, a folder, or a link that loops.
    const std::vector<std::function<void(const TempStick&)>> twins = {
        [](const TempStick& s) { s.file("PSP/savedata", "a file"); },
        [](const TempStick& s) { s.folder("PSP/SaveData"); },
        [](const TempStick& s) {
            // The link points at its own name, so following it loops; it still holds the name
            // "savedata".
            ASSERT_EQ(::symlink("savedata", s.path("PSP/savedata").c_str()), 0);
        },
    };
    for (size_t i = 0; i < twins.size(); ++i) {
        SCOPED_TRACE("twin " + std::to_string(i));
        TempStick twinned;
        twinned.saveFolder("SAVEDATA");
        twinned.saveFolder("SAVEDATA_0");
        twins[i](twinned);
        const auto before = twinned.snapshot();
        const SwitchPlan plan = planSwitch(twinned.root(), 1, BY_NAME);
        // Planning refuses a name that differs only in letter case, and performSwitch refuses such
        // a plan without touching the stick.
        ASSERT_TRUE(plan.refusal);
        EXPECT_NE(plan.refusal->find("only in letter case"), std::string::npos) << *plan.refusal;
        EXPECT_THROW(performSwitch(twinned.root(), plan, BY_NAME), std::runtime_error);
        EXPECT_EQ(twinned.snapshot(), before);
    }
}

TEST_F(CompanionTest, AFileSystemThatCannotRenameWithoutReplacingIsSaidInWords) {
    const auto before = stick.snapshot();
    SwitchHooks hooks;
    // onConsole runs when the console is set up, before the lock is taken, so the refusal leaves
    // neither the lock nor the record behind.
    hooks.onConsole = [](sim::Console& console) { console.stick().refuseNoReplaceRenames(true); };
    try {
        performSwitch(stick.root(), planSwitch(stick.root(), 1, BY_NAME), BY_NAME, hooks);
        ADD_FAILURE() << "the switch went ahead";
    } catch (const std::runtime_error& refused) {
        EXPECT_NE(std::string(refused.what()).find("cannot rename without the risk of replacing"),
                  std::string::npos)
            << refused.what();
        // The message suggests mounting with -t vfat as a way forward.
        EXPECT_NE(std::string(refused.what()).find("mount -t vfat"), std::string::npos);
    }
    EXPECT_EQ(stick.snapshot(), before);
    EXPECT_FALSE(stick.exists(".quern-lock") || stick.exists(".quern-switch"));
}

TEST_F(CompanionTest, OneSwitchAtATimeAndAStaleLockIsExplained) {
    const auto before = stick.snapshot();
    {
        sim::MemoryStick other(stick.root());
        // A StickLock held through another MemoryStick on the same root stands for a second
        // running switch.
        const StickLock held(other);
        try {
            performSwitch(stick.root(), planSwitch(stick.root(), 1, BY_NAME), BY_NAME);
            ADD_FAILURE() << "two switches at once";
        } catch (const std::runtime_error& refused) {
            EXPECT_NE(std::string(refused.what()).find("is working on this stick"),
                      std::string::npos)
                << refused.what();
        }
        // While the lock is held, the only change on the stick is the .quern-lock file; erase
        // returns 1 when it finds that path.
        EXPECT_EQ(stick.snapshot().erase(".quern-lock"), 1u);
    }
    // Leaving the block destroys `held`, and that removes the lock file.
    EXPECT_EQ(stick.snapshot(), before) << "the lock is removed with its holder";

    // A lock whose recorded holder has ended is taken over. The outcome explains this in
    // staleLock, and the file is removed once the switch ends.
    stick.file(".quern-lock", "quern process 4000000\n");  // its holder has ended
    const SwitchOutcome outcome =
        performSwitch(stick.root(), planSwitch(stick.root(), 1, BY_NAME), BY_NAME);
    EXPECT_TRUE(outcome.switched);
    ASSERT_TRUE(outcome.staleLock);
    EXPECT_NE(outcome.staleLock->find("quern process 4000000, which ended"), std::string::npos);
    EXPECT_FALSE(stick.exists(".quern-lock"));
}

TEST(CompanionRepair, ALeftoverRecordIsPutRightByWhatTheFoldersShow) {
    // The record names the target folder and the two planned renames in order; repair works out
    // how far they got from which folders exist.
    const std::string record =
        R"({"folder": "SAVEDATA_0", "renames": [{"from": "PSP/SAVEDATA", "to": "PSP/SAVEDATA_1"},)"
        R"( {"from": "PSP/SAVEDATA_0", "to": "PSP/SAVEDATA"}]})";
    struct RepairCase {
        const char* label;
        std::vector<std::string> folders;  // under PSP/
        InterruptedState state;
        std::vector<std::string> after;  // under PSP/, once put right
        // Whether repair brought the stick to a state it can explain; when this is false, the
        // record stays for a later look.
        bool whole;
    };
    // For "the first rename done", SAVEDATA is gone and SAVEDATA_1 exists, so repair moves
    // SAVEDATA_1 back and leaves SAVEDATA and SAVEDATA_0 as before.
    const std::vector<RepairCase> cases = {
        {"nothing renamed yet",
         {"SAVEDATA", "SAVEDATA_0"},
         InterruptedState::NotStarted,
         {"SAVEDATA", "SAVEDATA_0"},
         true},
        {"no SAVEDATA before, nothing renamed",
         {"SAVEDATA_0"},
         InterruptedState::NotStarted,
         {"SAVEDATA_0"},
         true},
        {"the first rename done",
         {"SAVEDATA_0", "SAVEDATA_1"},
         InterruptedState::FirstDone,
         {"SAVEDATA", "SAVEDATA_0"},
         true},
        {"both done",
         {"SAVEDATA", "SAVEDATA_1"},
         InterruptedState::Finished,
         {"SAVEDATA", "SAVEDATA_1"},
         true},
        {"no SAVEDATA before, the second done",
         {"SAVEDATA"},
         InterruptedState::SecondOnly,
         {"SAVEDATA"},
         true},
        {"something else", {"SAVEDATA_1"}, InterruptedState::Unexplained, {"SAVEDATA_1"}, false},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempStick stick;
        stick.folder("PSP");
        for (const std::string& folder : c.folders) {
            stick.saveFolder(folder);
        }
        stick.file(".quern-switch", record);
        const auto found = findInterruptedSwitch(stick.root());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->state, c.state);
        const auto repaired = repairSwitch(stick.root(), BY_NAME);
        ASSERT_TRUE(repaired);
        EXPECT_EQ(repaired->whole, c.whole);
        // pspFolders lists the folders under PSP/ in sorted order, the same order as the expected
        // lists.
        EXPECT_EQ(stick.pspFolders(), c.after);
        // The record is removed exactly when the repair was whole, so an unexplained state is kept
        // for another attempt.
        EXPECT_EQ(stick.exists(".quern-switch"), !c.whole);
        EXPECT_FALSE(stick.exists(".quern-lock"));
    }
    TempStick damaged;
    damaged.saveFolder("SAVEDATA");
    // Cut-off JSON: findInterruptedSwitch reports it as Refused, and repairSwitch throws without
    // removing it.
    damaged.file(".quern-switch", "{\"folder\": 3");
    const auto found = findInterruptedSwitch(damaged.root());
    ASSERT_TRUE(found) << "a damaged record is reported, not thrown";
    EXPECT_EQ(found->state, InterruptedState::Refused);
    EXPECT_NE(describeInterrupted(*found).find("is damaged"), std::string::npos);
    EXPECT_THROW(repairSwitch(damaged.root(), BY_NAME), std::runtime_error);
    EXPECT_TRUE(damaged.exists(".quern-switch")) << "left where it is";
}

TEST(CompanionStick, AFolderWithoutPspIsNotAStick) {
    TempStick empty;
    // A folder with no PSP inside is refused, and so is a path that does not exist.
    EXPECT_THROW(readProfiles(empty.root()), std::runtime_error);
    EXPECT_THROW(readProfiles(empty.path("missing")), std::runtime_error);

    // The PSP folder given for the stick is told as such, with the folder to give instead.
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    // Each name is a copy, so it can be compared with "psp" directly. The rename to lowercase
    // happens once, on the last pass.
    for (const std::string given : {"PSP", "PSP/", "psp"}) {
        SCOPED_TRACE(given);
        if (given == "psp") {
            std::filesystem::rename(stick.path("PSP"), stick.path("psp"));
        }
        try {
            readProfiles(stick.path(given));
            ADD_FAILURE() << "taken for a stick";
        } catch (const std::runtime_error& refused) {
            // Every form of the PSP folder gets the same message, which names the root to give
            // instead.
            EXPECT_NE(std::string(refused.what())
                          .find("this is the PSP folder itself; give the folder that holds it, "
                                "the stick's root (" +
                                stick.root().string() + ")"),
                      std::string::npos)
                << refused.what();
        }
    }
}

}  // namespace
