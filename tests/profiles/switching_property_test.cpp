// Random switches over random sticks, with renames and listings failing at random, never lose,
// merge or overwrite a save-data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "profile_test_support.h"
#include "profiles/discovery.h"
#include "profiles/profile_table.h"
#include "profiles/switching.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using sim::Call;
using testing_support::TempStick;

constexpr int SEQUENCES = 100;
constexpr uint32_t BASE_SEED = 20110315;

// Everything a folder holds, as one text: its files by relative path with their contents.
std::string contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), folder).string()].assign(
                std::istreambuf_iterator<char>(in), {});
        }
    }
    std::string text;
    for (const auto& [path, content] : files) {
        text += path + '\0' + content + '\0';
    }
    return text;
}

// The contents of every entry under PSP/, by name; a file is its own content.
std::map<std::string, std::string> foldersOf(const TempStick& stick) {
    std::map<std::string, std::string> folders;
    for (const auto& entry : fs::directory_iterator(stick.path("PSP"))) {
        const std::string name = entry.path().filename().string();
        folders[name] =
            entry.is_directory() ? contentsOf(entry.path()) : "file " + stick.read("PSP/" + name);
    }
    return folders;
}

std::multiset<std::string> contentsOnly(const std::map<std::string, std::string>& folders) {
    std::multiset<std::string> contents;
    for (const auto& [name, content] : folders) {
        contents.insert(content);
    }
    return contents;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A stored-profile name: mostly SAVEDATA_n, sometimes in another case, another ending or too
// long to be listed.
std::string randomProfileName(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> number(0, 59);
    std::string prefix = "SAVEDATA";
    if (kind(rng) == 0) {
        prefix = "savedata";
    } else if (kind(rng) == 0) {
        prefix = "SaveData";
    }
    switch (kind(rng)) {
        case 0:
            return prefix + "X" + std::to_string(number(rng));
        case 1:
            return prefix + "_" + std::string(22, 'L');  // 31 characters
        default:
            return prefix + "_" + std::to_string(number(rng));
    }
}

// A save-data folder whose marker file says which it is; kept flat, as the disk is the cost.
void makeSaveFolder(const TempStick& stick, const std::string& name, bool withSettings) {
    stick.file("PSP/" + name + "/DATA.BIN", "save data of " + name);
    if (withSettings) {
        stick.file("PSP/" + name + "/XELQ20110315/profile.infos", "name=" + name + "\n");
    }
}

// Random folders under PSP/, their names distinct without letter case as on FAT, some with
// settings, and files and unrelated folders around them.
void makeRandomStick(const TempStick& stick, std::mt19937& rng) {
    stick.folder("PSP/GAME");
    // A file may bear the name a switch picks for the active folder.
    const std::string fileName =
        "SAVEDATA_" + std::to_string(std::uniform_int_distribution<int>(0, 9)(rng));
    stick.file("PSP/" + fileName, "a file with a profile's name");
    std::set<std::string> taken = {"GAME", fileName};
    if (std::bernoulli_distribution(0.8)(rng)) {
        makeSaveFolder(stick, "SAVEDATA", true);
        taken.insert("SAVEDATA");
    }
    const int count = std::uniform_int_distribution<int>(0, 26)(rng);
    for (int i = 0; i < count; ++i) {
        const std::string name = randomProfileName(rng);
        if (!taken.insert(upper(name)).second) {
            continue;
        }
        makeSaveFolder(stick, name, std::bernoulli_distribution(0.5)(rng));
    }
}

// Mostly a listed stored profile; sometimes entry 0, a free entry or an index past the table.
uint32_t randomChoice(std::mt19937& rng) {
    std::vector<uint32_t> listed;
    for (uint32_t i = 1; i < MAX_PROFILES; ++i) {
        if (profileTable[i].present) {
            listed.push_back(i);
        }
    }
    if (!listed.empty() && std::bernoulli_distribution(0.75)(rng)) {
        return listed[std::uniform_int_distribution<size_t>(0, listed.size() - 1)(rng)];
    }
    return std::uniform_int_distribution<uint32_t>(0, 22)(rng);
}

// The renames a switch to `index` must ask for, worked out from the table independently.
std::vector<std::string> expectedRenames(uint32_t index) {
    if (index >= MAX_PROFILES || !profileTable[index].present ||
        std::strlen(profileTable[index].folder) <= 8) {
        return {};
    }
    std::set<std::string> listed;
    for (const Profile& p : profileTable) {
        if (p.present) {
            listed.insert(upper(p.folder));
        }
    }
    for (int n = 0; n < 50; ++n) {
        const std::string candidate = "SAVEDATA_" + std::to_string(n);
        if (!listed.contains(candidate)) {
            return {R"(["ms0:/PSP/SAVEDATA","ms0:/PSP/)" + candidate + R"("])",
                    R"(["ms0:/PSP/)" + std::string(profileTable[index].folder) +
                        R"(","ms0:/PSP/SAVEDATA"])"};
        }
    }
    return {};
}

void injectRenameFaults(sim::Console& console, std::mt19937& rng) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
        case 0:
            console.faults().failRename(1);
            break;
        case 1:
            console.faults().failRename(2);
            break;
        case 2:
            console.faults().failRename(1);
            console.faults().failRename(2);
            break;
        default:
            break;
    }
}

void injectListingFaults(sim::Console& console, std::mt19937& rng) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
        case 0:
            console.faults().failListingOpen("ms0:/PSP/");
            break;
        case 1:
            console.faults().failListingReadAfter(std::uniform_int_distribution<int>(0, 10)(rng));
            break;
        default:
            break;
    }
}

TEST(SwitchingProperty, NoSequenceOfSwitchesLosesMergesOrOverwritesAFolder) {
    int renamesDone = 0;
    int switchesDone = 0;
    // One stick and console for all, its PSP/ folder made afresh for every sequence.
    TempStick stick;
    sim::Console console(stick.root());
    for (int sequence = 0; sequence < SEQUENCES; ++sequence) {
        const uint32_t seed = BASE_SEED + static_cast<uint32_t>(sequence);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fs::remove_all(stick.path("PSP"));
        makeRandomStick(stick, rng);
        profile_tests::resetProfileTable();
        scanProfiles();

        const auto original = contentsOnly(foldersOf(stick));
        const int steps = std::uniform_int_distribution<int>(3, 8)(rng);
        auto before = foldersOf(stick);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const uint32_t index = randomChoice(rng);
            const std::vector<std::string> expected = expectedRenames(index);
            console.trace().clear();
            console.trace().setRecording(true);
            injectRenameFaults(console, rng);
            switchToProfile(index);
            console.faults().clear();
            console.trace().setRecording(false);

            const auto after = foldersOf(stick);
            ASSERT_EQ(contentsOnly(after), original);
            const auto renames = console.trace().recordsOf(Call::IoRename);
            ASSERT_EQ(renames.size(), expected.size());
            for (size_t i = 0; i < renames.size(); ++i) {
                EXPECT_EQ(renames[i].arguments, expected[i]);
                renamesDone += renames[i].result == 0;
            }
            // Two renames that both succeeded: what the chosen folder held is now active.
            if (renames.size() == 2 && renames[0].result == 0 && renames[1].result == 0) {
                ++switchesDone;
                ASSERT_EQ(after.at("SAVEDATA"), before.at(profileTable[index].folder));
            }

            injectListingFaults(console, rng);
            EXPECT_EQ(scanProfiles(), 0);
            console.faults().clear();
            ASSERT_STREQ(profileTable[0].folder, "SAVEDATA");
            ASSERT_EQ(profileTable[0].present, 1);
            before = after;
        }
        EXPECT_EQ(console.stick().openDescriptorCount(), 0u);
    }
    // The sequences must really switch, or the property says little.
    EXPECT_GT(switchesDone, SEQUENCES);
    EXPECT_GT(renamesDone, 2 * SEQUENCES);
    ::testing::Test::RecordProperty("sequences", SEQUENCES);
    ::testing::Test::RecordProperty("completedSwitches", switchesDone);
}

}  // namespace
