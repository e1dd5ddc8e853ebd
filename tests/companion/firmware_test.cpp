// The custom firmware's own folder in every profile: found, checked, copied into the profiles that
// lack it, and kept by every switch the companion makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_runs.h"
#include "companion/check/check.h"
#include "companion/companion_commands.h"
#include "companion/firmware.h"
#include "temp_stick.h"

namespace {

using namespace quern;
using companion::CopyState;
using testing_support::TempStick;

// Both paths are relative to a profile folder and lie in the same firmware folder, which the tests
// rename, remove or replace as a whole.
constexpr const char* FLASH = "ARK_01234/FLASH0.ARK";
constexpr const char* SETTINGS = "ARK_01234/SETTINGS.TXT";

using Result = testing_support::CommandResult;
using testing_support::runCommand;

// The firmware's two files in a profile folder; `version` tells copies apart.
void firmware(const TempStick& stick, const std::string& profile, const std::string& version) {
    // Contents carry the version, so reading any copy tells where it came from; "flash of new" is
    // 12 bytes and "settings of new" 15, the 27 bytes the sync message reports.
    stick.file("PSP/" + profile + "/" + FLASH, "flash of " + version);
    stick.file("PSP/" + profile + "/" + SETTINGS, "settings of " + version);
}

// The names below a folder of the stick that this program uses for its unfinished copies.
std::vector<std::string> leftovers(const TempStick& stick) {
    std::vector<std::string> found;
    // Every path on the stick whose last name ends in ".quern-new" is collected, so an empty
    // result shows no unfinished copy survived anywhere on it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(stick.root())) {
        if (entry.path().filename().string().ends_with(".quern-new")) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Runs the whole stick check and keeps the formatted findings whose file equals `file` exactly, so
// the letter case must match what the check reports, as with "ark_01234" below.
std::vector<std::string> findingsAbout(const TempStick& stick, const std::string& file) {
    std::vector<std::string> found;
    for (const check::Finding& finding : check::checkStick(stick.root())) {
        if (finding.file == file) {
            found.push_back(check::format(finding));
        }
    }
    return found;
}

// Five profiles give one copy in each state: the active SAVEDATA is the source; SAVEDATA_1 has the
// same files under a lower-case folder; SAVEDATA_2 has other contents; SAVEDATA_3 has none;
// SAVEDATA_4 has a FIFO where a file belongs.
TEST(Firmware, EachProfilesCopyIsFoundComparedAndChecked) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_1");
    stick.saveFolder("SAVEDATA_2");
    stick.saveFolder("SAVEDATA_3");
    stick.saveFolder("SAVEDATA_4");
    firmware(stick, "SAVEDATA", "6.61");
    firmware(stick, "SAVEDATA_1", "6.61");
    // Renamed after the files are written, so contents match SAVEDATA's while the folder name
    // differs only in case.
    std::filesystem::rename(stick.path("PSP/SAVEDATA_1/ARK_01234"),
                            stick.path("PSP/SAVEDATA_1/ark_01234"));
    firmware(stick, "SAVEDATA_2", "6.60");
    stick.folder("PSP/SAVEDATA_4/ARK_01234");
    // Opening a FIFO with no writer blocks a reader, so this copy is expected as Unreadable, with
    // a problem naming the entry as a FIFO.
    ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA_4/ARK_01234/FLASH0.ARK").c_str(), 0644), 0);

    // ByName orders the copies by profile name; the states list and the indexes 1 and 4 used below
    // rely on that order.
    const auto found = companion::findFirmware(stick.root(), companion::ListingOrder::ByName);
    // Every profile uses the same folder name, so one FirmwareFolder with a copy per profile is
    // expected.
    ASSERT_EQ(found.size(), 1u);
    const companion::FirmwareFolder& ark = found[0];
    EXPECT_EQ(ark.name, "ARK_01234");
    std::vector<std::pair<std::string, CopyState>> states;
    for (const auto& copy : ark.copies) {
        states.emplace_back(copy.profile, copy.state);
    }
    EXPECT_EQ(states, (std::vector<std::pair<std::string, CopyState>>{
                          {"SAVEDATA", CopyState::Source},
                          {"SAVEDATA_1", CopyState::Same},
                          {"SAVEDATA_2", CopyState::Differs},
                          {"SAVEDATA_3", CopyState::Missing},
                          {"SAVEDATA_4", CopyState::Unreadable}}));
    EXPECT_EQ(ark.copies[1].folder, "ark_01234") << "found in any letter case, as FAT does";
    EXPECT_NE(ark.copies[4].problem.find("FLASH0.ARK: a FIFO"), std::string::npos)
        << ark.copies[4].problem;

    // A profile without the folder is a problem, not a note, because the switch refuses to make it
    // active; the message points at sync.
    EXPECT_EQ(findingsAbout(stick, "PSP/SAVEDATA_3"),
              std::vector<std::string>{
                  "PSP/SAVEDATA_3: problem: no ARK_01234 folder while the active save data has "
                  "one: the module will not switch to it, as the custom firmware (ARK-4) would "
                  "not start from it; `quern firmware --sync` copies it"});
    // The differing copy gives exactly one finding, a note naming the source profile; the matching
    // lower-case copy gives none; the FIFO copy gives exactly one.
    ASSERT_EQ(findingsAbout(stick, "PSP/SAVEDATA_2/ARK_01234").size(), 1u);
    EXPECT_NE(findingsAbout(stick, "PSP/SAVEDATA_2/ARK_01234")[0].find(
                  "note: differs from the copy in SAVEDATA"),
              std::string::npos);
    EXPECT_TRUE(findingsAbout(stick, "PSP/SAVEDATA_1/ark_01234").empty());
    ASSERT_EQ(findingsAbout(stick, "PSP/SAVEDATA_4/ARK_01234").size(), 1u);
}

// The active SAVEDATA lacks the folder while two other profiles have it. Backdating SAVEDATA_1's
// files by a day makes SAVEDATA_2's copy the newest, and sync is expected to copy that one into
// SAVEDATA and over SAVEDATA_1's older copy.
TEST(Firmware, AStickLeftByTheOlderSwitchIsReportedAndMendedFromTheNewestCopy) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_1");
    stick.saveFolder("SAVEDATA_2");
    firmware(stick, "SAVEDATA_1", "old");
    firmware(stick, "SAVEDATA_2", "new");
    for (const char* file : {FLASH, SETTINGS}) {
        const auto path = stick.path(std::string("PSP/SAVEDATA_1/") + file);
        // Only the modification times move back; the contents stay "old".
        std::filesystem::last_write_time(
            path, std::filesystem::last_write_time(path) - std::chrono::hours(24));
    }

    // With the active profile missing the folder, the finding lists where copies exist instead of
    // blaming a switch.
    EXPECT_EQ(findingsAbout(stick, "PSP/SAVEDATA"),
              std::vector<std::string>{
                  "PSP/SAVEDATA: problem: no ARK_01234 folder: the custom firmware (ARK-4) will "
                  "not start; its folder is in SAVEDATA_1, SAVEDATA_2; `quern firmware --sync` "
                  "copies it back"});

    // The second option, true, asks for sync; false only shows. runCommand gathers the status and
    // both output streams.
    const Result synced = runCommand([&](auto&, auto& out, auto& err) {
        return firmwareCommand({stick.root(), true}, out, err);
    });
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA/") + FLASH), "flash of new");
    EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA_1/") + FLASH), "flash of new");
    // SAVEDATA is expected to be filled before SAVEDATA_1, in one run of output.
    EXPECT_NE(synced.out.find("Copied SAVEDATA_2's ARK_01234 into SAVEDATA (2 files, 27 bytes).\n"
                              "Copied SAVEDATA_2's ARK_01234 into SAVEDATA_1"),
              std::string::npos)
        << synced.out;
    EXPECT_NE(synced.out.find("Every profile holds the same ARK_01234 as SAVEDATA."),
              std::string::npos)
        << synced.out;
    EXPECT_TRUE(findingsAbout(stick, "PSP/SAVEDATA").empty());
}

// When the active profile has the folder, its copy is the source: SAVEDATA_1 gets a new copy, and
// SAVEDATA_2's differing copy is replaced after being moved into QUERN_BACKUPS.
TEST(Firmware, SyncCopiesIntoEveryProfileKeepsWhatItReplacesAndChangesNoFirmwareByte) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_1");
    stick.saveFolder("SAVEDATA_2");
    firmware(stick, "SAVEDATA", "6.61");
    firmware(stick, "SAVEDATA_2", "6.60");
    // Snapshot of every file, to prove the show run below writes nothing.
    const auto before = stick.snapshot();

    const Result shown = runCommand([&](auto&, auto& out, auto& err) {
        return firmwareCommand({stick.root(), false}, out, err);
    });
    // Status 1 from the show run means the profiles do not all hold the same copy.
    EXPECT_EQ(shown.status, 1) << "not every profile holds the same copy";
    EXPECT_NE(shown.out.find("SAVEDATA_1   missing: the module will not switch to it"),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(stick.snapshot(), before) << "showing changes nothing";

    const Result synced = runCommand([&](auto&, auto& out, auto& err) {
        return firmwareCommand({stick.root(), true}, out, err);
    });
    EXPECT_EQ(synced.status, 0) << synced.err;
    for (const char* profile : {"SAVEDATA", "SAVEDATA_1", "SAVEDATA_2"}) {
        SCOPED_TRACE(profile);
        EXPECT_EQ(stick.read(std::string("PSP/") + profile + "/" + FLASH), "flash of 6.61");
        EXPECT_EQ(stick.read(std::string("PSP/") + profile + "/" + SETTINGS), "settings of 6.61");
    }
    std::vector<std::filesystem::path> backups;
    // QUERN_BACKUPS sits at the stick's root, outside every profile.
    for (const auto& entry : std::filesystem::directory_iterator(stick.path("QUERN_BACKUPS"))) {
        backups.push_back(entry.path());
    }
    // Exactly one backup, since only SAVEDATA_2 had a copy to replace; SAVEDATA_1 had none.
    ASSERT_EQ(backups.size(), 1u);
    // Only the start of the name is fixed: the replaced profile, a dot, the folder name and a dot.
    EXPECT_TRUE(backups[0].filename().string().starts_with("SAVEDATA_2.ARK_01234."));
    EXPECT_EQ(testing_support::fileText(backups[0] / "FLASH0.ARK"), "flash of 6.60");
    EXPECT_NE(synced.out.find("its former copy is kept in QUERN_BACKUPS/SAVEDATA_2.ARK_01234."),
              std::string::npos)
        << synced.out;
    EXPECT_TRUE(leftovers(stick).empty());

    // A second sync finds nothing to do, still exits 0, and prints that single line.
    const Result again = runCommand([&](auto&, auto& out, auto& err) {
        return firmwareCommand({stick.root(), true}, out, err);
    });
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Nothing to copy: every profile holds the same ARK_01234 as SAVEDATA.\n");
}

// Each case spoils the source after writing it. The sync must then exit 1, name the bad entry,
// create no folder in SAVEDATA_1, leave every file as it was and leave no unfinished copy.
TEST(Firmware, ACopyThatCannotBeMadeLeavesNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(const TempStick&)> spoil;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a link inside the source",
         [](const TempStick& stick) {
             // The link's target lies outside the stick; the copy must refuse the entry rather
             // than follow it.
             ASSERT_EQ(::symlink("/etc/passwd", stick.path("PSP/SAVEDATA/ARK_01234/H.BIN").c_str()),
                       0);
         },
         "H.BIN: a symbolic link, not a file or folder"},
        {"a FIFO inside the source",
         [](const TempStick& stick) {
             ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA/ARK_01234/H.BIN").c_str(), 0644), 0);
         },
         "H.BIN: a FIFO"},
        {"the source is a link to a folder outside",
         [](const TempStick& stick) {
             // The last case replaces the whole source folder by a link to an outside folder, so
             // the error names the folder itself.
             std::filesystem::remove_all(stick.path("PSP/SAVEDATA/ARK_01234"));
             ASSERT_EQ(::symlink("/etc", stick.path("PSP/SAVEDATA/ARK_01234").c_str()), 0);
         },
         "ARK_01234: a symbolic link, which is never followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStick stick;
        stick.saveFolder("SAVEDATA");
        stick.saveFolder("SAVEDATA_1");
        firmware(stick, "SAVEDATA", "6.61");
        c.spoil(stick);
        const auto before = stick.snapshot();

        const Result synced = runCommand([&](auto&, auto& out, auto& err) {
            return firmwareCommand({stick.root(), true}, out, err);
        });
        EXPECT_EQ(synced.status, 1);
        EXPECT_NE((synced.out + synced.err).find(c.error), std::string::npos)
            << synced.out << synced.err;
        EXPECT_FALSE(stick.exists("PSP/SAVEDATA_1/ARK_01234"));
        EXPECT_EQ(stick.snapshot(), before);
        EXPECT_TRUE(leftovers(stick).empty());
    }
}

// The folder a replaced copy is kept in, a link to elsewhere: nothing is moved through it, the
// former copy stays where it was, and the words say so rather than naming a backup there is not.
TEST(Firmware, AReplacedCopyIsNeverMovedThroughALinkedBackupFolder) {
    // `outside` is a second temporary folder that stands for somewhere off the stick.
    TempStick stick;
    TempStick outside;
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_2");
    firmware(stick, "SAVEDATA", "6.61");
    firmware(stick, "SAVEDATA_2", "6.60");
    // QUERN_BACKUPS becomes a link to `outside`, so any backup moved through it would land off the
    // stick.
    ASSERT_EQ(::symlink(outside.root().c_str(), stick.path("QUERN_BACKUPS").c_str()), 0);
    const auto before = stick.snapshot();

    const Result synced = runCommand([&](auto&, auto& out, auto& err) {
        return firmwareCommand({stick.root(), true}, out, err);
    });
    EXPECT_EQ(synced.status, 1);
    EXPECT_NE(synced.err.find("QUERN_BACKUPS: a symbolic link, which is never followed"),
              std::string::npos)
        << synced.err;
    // The error must not claim a backup location for the former copy.
    EXPECT_EQ(synced.err.find("former copy is in"), std::string::npos) << synced.err;
    EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA_2/") + FLASH), "flash of 6.60");
    // SAVEDATA_2 keeps its own copy; the whole sync stops before replacing anything.
    EXPECT_EQ(stick.snapshot(), before);
    // `outside` stays empty, so nothing was written through the link.
    EXPECT_TRUE(outside.snapshot().empty());
    EXPECT_TRUE(leftovers(stick).empty());
}

TEST(Firmware, ACopyIsPlacedWithOneRenameThatNeverReplaces) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    stick.saveFolder("SAVEDATA_1");
    firmware(stick, "SAVEDATA", "6.61");
    // copyFolder works on "ms0:" paths through a sim::MemoryStick built over the temporary root.
    const sim::MemoryStick memoryStick(stick.root());
    // Someone makes the folder while the copy is under way: it is not replaced.
    EXPECT_THROW(
        companion::copyFolder(memoryStick, "ms0:/PSP/SAVEDATA/ARK_01234", "ms0:/PSP/SAVEDATA_1",
                              "ARK_01234", [&] { firmware(stick, "SAVEDATA_1", "theirs"); }),
        std::runtime_error);
    EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA_1/") + FLASH), "flash of theirs");
    // The unfinished copy is removed even when the final rename is refused.
    EXPECT_TRUE(leftovers(stick).empty());
}

// The new profile lands in SAVEDATA_0 on this stick and gets a copy of the active profile's
// firmware folder, so the check then finds nothing wrong with it.
TEST(Firmware, NewCopiesTheFirmwareFolderIntoTheNewProfile) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    firmware(stick, "SAVEDATA", "6.61");
    ProfileOptions options;
    options.stick = stick.root();
    options.name = "Ben";
    const Result made = runCommand(
        [&](auto&, auto& out, auto& err) { return newProfileCommand(options, out, err); });
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA_0/") + FLASH), "flash of 6.61");
    EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA_0/") + SETTINGS), "settings of 6.61");
    EXPECT_NE(made.out.find("Copied the custom firmware's ARK_01234 folder from SAVEDATA"),
              std::string::npos)
        << made.out;
    EXPECT_TRUE(findingsAbout(stick, "PSP/SAVEDATA_0").empty());
}

// The companion's switch is the module's: it will not leave the active save data without the
// firmware folder, and offers to copy it first.
TEST(Firmware, SwitchOffersToCopyTheFirmwareFolderFirst) {
    // `yes` stands for --yes, `canAsk` for a terminal to ask on, `answers` for what is read from
    // input, `status` for the exit expected and `switched` for whether the switch should happen.
    struct Case {
        const char* what;
        bool yes;
        bool canAsk;
        std::string answers;
        int status;
        bool switched;
    };
    // Without a terminal and without --yes nothing can be asked, giving 2 rather than the 1 of a
    // refusal; when asking works, two answers are needed, one to copy and one to confirm the
    // renames.
    const std::vector<Case> cases = {
        {"declined", false, true, "n\n", 1, false},
        {"no terminal to ask on", false, false, "", 2, false},
        {"copied, then the renames confirmed", false, true, "y\ny\n", 0, true},
        {"--yes copies and switches", true, false, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStick stick;
        stick.saveFolder("SAVEDATA", "name=Main\n");
        stick.saveFolder("SAVEDATA_1", "name=Ben\n");
        firmware(stick, "SAVEDATA", "6.61");
        const auto before = stick.snapshot();
        SwitchOptions options{stick.root(), "Ben"};
        options.yes = c.yes;
        options.canAsk = c.canAsk;

        const Result result = runCommand(
            [&](auto& in, auto& out, auto& err) { return switchCommand(options, in, out, err); },
            c.answers);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        // The missing-folder line is printed in every case, before any question.
        EXPECT_NE(result.out.find("PSP/SAVEDATA_1 has no ARK_01234 folder"), std::string::npos)
            << result.out;
        // After a switch SAVEDATA holds Ben's saves plus the copied firmware, and the former
        // active profile, now SAVEDATA_0, keeps its own firmware folder.
        if (c.switched) {
            EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA_1");
            EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA/") + FLASH), "flash of 6.61");
            EXPECT_EQ(stick.read(std::string("PSP/SAVEDATA_0/") + FLASH), "flash of 6.61");
        } else {
            // A refused switch must leave every file as it was, including any copy it offered.
            EXPECT_EQ(stick.snapshot(), before);
        }
    }
}

}  // namespace
