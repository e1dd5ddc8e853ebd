// Listing and switching the profiles of a mounted stick with the module's own code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "stick_profiles.h"
#include "temp_stick.h"

namespace {

using namespace quern::companion;
using testing_support::TempStick;

constexpr auto BY_NAME = ListingOrder::ByName;

class CompanionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stick.saveFolder("SAVEDATA", "name=Main\nctrl-show=GI\ngui-x=20\nctrl-switch=true\n");
        stick.saveFolder("SAVEDATA_0", "name=Speedrun\ncolor-box=FF8000\n");
        stick.file("PSP/SAVEDATA_0/XELQ20110315/profile.bmp", "GIF89a");
        stick.saveFolder("savedata_kids", "name=Kids\n");
        stick.saveFolder("SAVEDATA_" + std::string(25, 'x'));
    }
    TempStick stick;
};

TEST_F(CompanionTest, ListShowsTheModulesTableAndWhatItLeavesOut) {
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

    const auto json = profilesJson(profiles);
    EXPECT_EQ(json["profiles"][1]["boxColor"], "#FF8000");
    EXPECT_EQ(json["profiles"][0]["showButtons"], "Square+L");
    EXPECT_EQ(json["notListed"][0]["folder"], "SAVEDATA_" + std::string(25, 'x'));
}

TEST_F(CompanionTest, TargetsAreEntryNumbersOrFolderNames) {
    const StickProfiles profiles = readProfiles(stick.root(), BY_NAME);
    EXPECT_EQ(findEntry(profiles, "3"), 3);
    EXPECT_EQ(findEntry(profiles, "SAVEDATA_0"), 1);
    EXPECT_EQ(findEntry(profiles, "SAVEDATA_KIDS"), 3) << "FAT names without letter case";
    EXPECT_EQ(findEntry(profiles, "Speedrun"), 1) << "a profile's own name";
    EXPECT_THROW(findEntry(profiles, "2"), std::runtime_error);
    EXPECT_THROW(findEntry(profiles, "SAVEDATA_9"), std::runtime_error);
}

TEST_F(CompanionTest, APlanRenamesNothingAndShowsTheModulesTwoRenames) {
    const auto before = stick.snapshot();
    const SwitchPlan plan = planSwitch(stick.root(), 3, BY_NAME);
    EXPECT_EQ(stick.snapshot(), before);
    ASSERT_EQ(plan.renames.size(), 2u);
    EXPECT_EQ(plan.renames[0], (Rename{"PSP/SAVEDATA", "PSP/SAVEDATA_1"}));
    EXPECT_EQ(plan.renames[1], (Rename{"PSP/savedata_kids", "PSP/SAVEDATA"}));
    EXPECT_TRUE(planSwitch(stick.root(), 0, BY_NAME).renames.empty())
        << "the active profile switches nothing";
}

TEST_F(CompanionTest, ASwitchRenamesTheTwoFoldersAndReportsTheNewActiveProfile) {
    const SwitchOutcome outcome =
        performSwitch(stick.root(), planSwitch(stick.root(), 3, BY_NAME), BY_NAME);
    EXPECT_TRUE(outcome.switched);
    EXPECT_FALSE(outcome.unchanged);
    EXPECT_FALSE(outcome.undo);
    EXPECT_EQ(outcome.activeName, "Kids");
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of savedata_kids");
    EXPECT_EQ(stick.read("PSP/SAVEDATA_1/GAME0001/DATA.BIN"), "save data of SAVEDATA");
}

TEST_F(CompanionTest, WhenTheSecondRenameFailsTheFirstIsTakenBack) {
    const auto before = stick.snapshot();
    const SwitchOutcome outcome =
        performSwitch(stick.root(), planSwitch(stick.root(), 1, BY_NAME), BY_NAME,
                      [](sim::Console& console) { console.faults().failRename(2); });
    ASSERT_EQ(outcome.renames.size(), 2u);
    EXPECT_GE(outcome.renames[0].result, 0);
    EXPECT_LT(outcome.renames[1].result, 0);
    ASSERT_TRUE(outcome.undo);
    EXPECT_EQ(*outcome.undo, (Rename{"PSP/SAVEDATA_1", "PSP/SAVEDATA"}));
    EXPECT_GE(outcome.undo->result, 0);
    EXPECT_FALSE(outcome.switched);
    EXPECT_TRUE(outcome.unchanged);
    EXPECT_EQ(outcome.activeName, "Main");
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(CompanionTest, AStickThatChangedSinceThePlanIsNotTouched) {
    const SwitchPlan plan = planSwitch(stick.root(), 3, BY_NAME);
    stick.saveFolder("SAVEDATA_1");  // now the module would pick another free name
    const auto before = stick.snapshot();
    EXPECT_THROW(performSwitch(stick.root(), plan, BY_NAME), std::runtime_error);
    EXPECT_EQ(stick.snapshot(), before);
}

TEST(CompanionStick, AFolderWithoutPspIsNotAStick) {
    TempStick empty;
    EXPECT_THROW(readProfiles(empty.root()), std::runtime_error);
    EXPECT_THROW(readProfiles(empty.path("missing")), std::runtime_error);
}

}  // namespace
