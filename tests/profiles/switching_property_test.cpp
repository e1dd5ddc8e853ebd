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
#include <optional>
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

// The custom firmware's own file, inside its folder in a save-data folder.
constexpr const char* FIRMWARE_FILE = "ARK_01234/FLASH0.ARK";

// A save-data folder whose marker file says which it is; kept flat, as the disk is the cost.
void makeSaveFolder(const TempStick& stick, const std::string& name, bool withSettings,
                    bool withFirmware) {
    stick.file("PSP/" + name + "/DATA.BIN", "save data of " + name);
    if (withSettings) {
        stick.file("PSP/" + name + "/XELQ20110315/profile.infos", "name=" + name + "\n");
    }
    if (withFirmware) {
        stick.file("PSP/" + name + "/" + FIRMWARE_FILE, "the custom firmware");
    }
}

// Whether a folder's contents, as contentsOf gives them, hold the firmware's folder.
bool holdsFirmware(const std::string& contents) {
    return contents.find(FIRMWARE_FILE) != std::string::npos;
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
    // Most sticks hold the firmware folder in the active save data, many profiles a copy.
    const bool firmware = std::bernoulli_distribution(0.6)(rng);
    if (std::bernoulli_distribution(0.8)(rng)) {
        makeSaveFolder(stick, "SAVEDATA", true, firmware);
        taken.insert("SAVEDATA");
    }
    const int count = std::uniform_int_distribution<int>(0, 26)(rng);
    for (int i = 0; i < count; ++i) {
        const std::string name = randomProfileName(rng);
        if (!taken.insert(upper(name)).second) {
            continue;
        }
        makeSaveFolder(stick, name, std::bernoulli_distribution(0.5)(rng),
                       firmware && std::bernoulli_distribution(0.6)(rng));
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

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return upper(a) == upper(b);
}

// The contents of the entry under PSP/ that FAT calls `name`, if any.
const std::string* entryOf(const std::map<std::string, std::string>& entries,
                           const std::string& name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return sameIgnoringCase(entry.first, name);
    });
    return found == entries.end() ? nullptr : &found->second;
}

// Whether the stick holds `name` under PSP/, compared as FAT compares names.
bool stickHas(const std::map<std::string, std::string>& entries, const std::string& name) {
    return entryOf(entries, name) != nullptr;
}

// How many entries under PSP/ FAT would call SAVEDATA.
int activeFolderCount(const std::map<std::string, std::string>& entries) {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
        return sameIgnoringCase(entry.first, "SAVEDATA");
    }));
}

std::string renameArguments(const std::string& from, const std::string& to) {
    return R"(["ms0:/PSP/)" + from + R"(","ms0:/PSP/)" + to + R"("])";
}

struct ExpectedSwitch {
    std::vector<std::string> renames;  // the arguments of each rename, in order
    bool undoTried = false;            // the last rename takes the first back
};

// The renames a switch to `index` must ask for, worked out from the table and the stick
// independently; `failing` holds the numbers (1 = the first) of renames made to fail.
ExpectedSwitch expectedSwitch(uint32_t index, const std::map<std::string, std::string>& entries,
                              const std::set<int>& failing) {
    ExpectedSwitch expected;
    if (index >= MAX_PROFILES || !profileTable[index].present ||
        std::strlen(profileTable[index].folder) <= 8) {
        return expected;
    }
    std::set<std::string> listed;
    for (const Profile& p : profileTable) {
        if (p.present) {
            listed.insert(upper(p.folder));
        }
    }
    // With a name free, the switch first asks whether it would leave the active save data
    // without the firmware folder it holds, and then renames nothing.
    bool nameFree = false;
    for (int n = 0; n < 50; ++n) {
        nameFree = nameFree || !listed.contains("SAVEDATA_" + std::to_string(n));
    }
    const std::string* active = entryOf(entries, "SAVEDATA");
    if (nameFree && active != nullptr && holdsFirmware(*active) &&
        !holdsFirmware(entries.at(profileTable[index].folder))) {
        return expected;
    }
    std::vector<std::string>& renames = expected.renames;
    const auto nextFails = [&] { return failing.contains(static_cast<int>(renames.size())); };
    std::optional<std::string> storedName;
    for (int n = 0; n < 50 && !storedName; ++n) {
        const std::string candidate = "SAVEDATA_" + std::to_string(n);
        if (listed.contains(candidate)) {
            continue;
        }
        renames.push_back(renameArguments("SAVEDATA", candidate));
        if (nextFails() || !stickHas(entries, "SAVEDATA")) {
            break;  // refused for another reason than an existing name: no other number
        }
        if (!stickHas(entries, candidate)) {
            storedName = candidate;
        }
    }
    if (renames.empty()) {
        return expected;  // the table leaves no name free
    }
    renames.push_back(renameArguments(profileTable[index].folder, "SAVEDATA"));
    const bool secondFails = nextFails() || (!storedName && stickHas(entries, "SAVEDATA"));
    if (storedName && secondFails) {
        renames.push_back(renameArguments(*storedName, "SAVEDATA"));
        expected.undoTried = true;
    }
    return expected;
}

// The numbers of the renames of the next switch made to fail; none most of the time.
std::set<int> injectRenameFaults(sim::Console& console, std::mt19937& rng) {
    // The first, the second or the third; the first and second; the second and its undo.
    static const std::vector<std::set<int>> CHOICES = {{1}, {2}, {3}, {1, 2}, {2, 3}};
    const size_t choice = std::uniform_int_distribution<size_t>(0, 2 * CHOICES.size())(rng);
    const std::set<int> failing = choice < CHOICES.size() ? CHOICES[choice] : std::set<int>{};
    for (const int occurrence : failing) {
        console.faults().failRename(occurrence);
    }
    return failing;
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
    int firmwareKept = 0;  // switches between two profiles that both hold the firmware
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
            console.trace().clear();
            console.trace().setRecording(true);
            const ExpectedSwitch expected =
                expectedSwitch(index, before, injectRenameFaults(console, rng));
            switchToProfile(index);
            console.faults().clear();
            console.trace().setRecording(false);

            const auto after = foldersOf(stick);
            ASSERT_EQ(contentsOnly(after), original);
            const auto renames = console.trace().recordsOf(Call::IoRename);
            ASSERT_EQ(renames.size(), expected.renames.size());
            for (size_t i = 0; i < renames.size(); ++i) {
                EXPECT_EQ(renames[i].arguments(), expected.renames[i]);
                renamesDone += renames[i].result == 0;
            }
            // The chosen folder renamed: what it held is now active.
            if (!expected.undoTried && renames.size() >= 2 && renames.back().result == 0) {
                ++switchesDone;
                ASSERT_EQ(after.at("SAVEDATA"), before.at(profileTable[index].folder));
            }
            // Exactly one active folder after every attempt, unless the second rename and its
            // undo both failed, or there was none before.
            const bool undoFailed = expected.undoTried && renames.back().result != 0;
            if (activeFolderCount(before) == 1 && !undoFailed) {
                ASSERT_EQ(activeFolderCount(after), 1);
            } else {
                ASSERT_LE(activeFolderCount(after), 1);
            }
            // The active save data never loses the firmware folder it held.
            const std::string* activeBefore = entryOf(before, "SAVEDATA");
            const std::string* activeAfter = entryOf(after, "SAVEDATA");
            if (activeBefore != nullptr && activeAfter != nullptr && holdsFirmware(*activeBefore)) {
                ASSERT_TRUE(holdsFirmware(*activeAfter));
                firmwareKept += *activeBefore != *activeAfter;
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
    EXPECT_GT(firmwareKept, SEQUENCES / 10);
    ::testing::Test::RecordProperty("sequences", SEQUENCES);
    ::testing::Test::RecordProperty("completedSwitches", switchesDone);
}

}  // namespace
