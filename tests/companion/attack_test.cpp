// The companion's switch attacked: forged records, things that stand in for its lock file, names
// that are not text, folders swapped behind a confirmed plan. Nothing is renamed that a switch of
// this program would not rename, and nothing hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "command_runs.h"
#include "companion/companion_commands.h"
#include "companion/drawn_text.h"
#include "companion/stick_safety.h"
#include "temp_stick.h"

namespace {

using namespace quern;
using testing_support::TempStick;

using Result = testing_support::CommandResult;

// Runs switchCommand for target on the stick with yes set, so no answer is read from input. Its
// status, standard output and error text come back through runCommand.
Result switchTo(const TempStick& stick, const std::string& target) {
    SwitchOptions options{stick.root(), target};
    options.yes = true;
    return testing_support::runCommand(
        [&](auto& in, auto& out, auto& err) { return switchCommand(options, in, out, err); });
}

// SAVEDATA and SAVEDATA_1 to SAVEDATA_3, each with a few files.
void makeStick(const TempStick& stick) {
    // Each settings file carries its own folder's name, so profiles can be told apart in output.
    for (const char* folder : {"SAVEDATA", "SAVEDATA_1", "SAVEDATA_2", "SAVEDATA_3"}) {
        stick.saveFolder(folder, std::string("name=") + folder + "\n");
    }
    // The subfolder "old" inside SAVEDATA_2 gives the first forged record a real folder to move.
    stick.file("PSP/SAVEDATA_2/old/DATA.BIN", "an old save");
}

TEST(SecondAttack, AForgedRecordIsNeverFollowed) {
    // Each record has the shape of a switch record but asks for renames no switch of this program
    // makes.
    const std::vector<std::string> records = {
        // The active profile moved inside another one.
        R"({"folder":"x","renames":[{"from":"PSP/SAVEDATA_2/old","to":"PSP/SAVEDATA"},)"
        R"({"from":"PSP/SAVEDATA_1","to":"PSP/SAVEDATA"}]})",
        // The PSP folder renamed away.
        R"({"folder":"SAVEDATA_1","renames":[{"from":"PSP","to":"PSPX"},)"
        R"({"from":"PSPX","to":"PSP"}]})",
        // A profile moved to the stick's root.
        R"({"folder":"SAVEDATA_1","renames":[{"from":"PSP/SAVEDATA","to":"PSP/SAVEDATA_0"},)"
        R"({"from":"STOLEN","to":"PSP/SAVEDATA_1"}]})",
        // A name no switch gives, and a folder that is a path.
        R"({"folder":"SAVEDATA_1","renames":[{"from":"PSP/SAVEDATA","to":"PSP/SAVEDATA_77"},)"
        R"({"from":"PSP/SAVEDATA_1","to":"PSP/SAVEDATA"}]})",
        R"({"folder":"SAVEDATA_1/../..","renames":[{"from":"PSP/SAVEDATA","to":"PSP/SAVEDATA_0"},)"
        R"({"from":"PSP/SAVEDATA_1/../..","to":"PSP/SAVEDATA"}]})",
    };
    for (const std::string& record : records) {
        SCOPED_TRACE(record);
        TempStick stick;
        makeStick(stick);
        // The record is written where an interrupted switch would leave it, so the next switch
        // meets it first.
        stick.file(".quern-switch", record);
        // Every later step must leave the stick equal to this snapshot, record included.
        const auto before = stick.snapshot();

        const Result switched = switchTo(stick, "3");
        // The switch exits with status 1, calls the record foreign in its output and renames
        // nothing.
        EXPECT_EQ(switched.status, 1);
        EXPECT_NE(switched.out.find("does not describe a switch of this program"),
                  std::string::npos)
            << switched.out << switched.err;
        EXPECT_EQ(stick.snapshot(), before) << "nothing renamed, the record left in place";

        // A repair with an empty target and yes set must refuse the same record with status 1 and
        // also change nothing.
        SwitchOptions repair{stick.root(), ""};
        repair.repair = true;
        repair.yes = true;
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(switchCommand(repair, in, out, err), 1);
        EXPECT_EQ(stick.snapshot(), before);

        std::ostringstream listed;
        std::ostringstream listErrors;
        // list still succeeds but warns on its error stream. check, reusing that stream, returns 1
        // and names the record as a problem.
        EXPECT_EQ(listCommand({stick.root()}, listed, listErrors), 0)
            << "a record that is not followed does not stop list: " << listErrors.str();
        EXPECT_NE(listErrors.str().find("warning"), std::string::npos);
        std::ostringstream checked;
        EXPECT_EQ(checkCommand({stick.root()}, checked, listErrors), 1);
        EXPECT_NE(checked.str().find(".quern-switch: problem: "), std::string::npos)
            << checked.str();
    }
}

TEST(SecondAttack, WhatStandsInForTheLockFileIsNamedAndNothingWaits) {
    // Each case puts something other than a plain file at ".quern-lock", with words the error must
    // contain.
    struct Case {
        const char* what;
        std::function<void(const TempStick&)> make;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const TempStick& s) { ::mkfifo(s.path(".quern-lock").c_str(), 0644); },
         "is a FIFO (named pipe), not a lock file this program makes"},
        {"a link",
         [](const TempStick& s) { ::symlink("/etc/passwd", s.path(".quern-lock").c_str()); },
         "is a symbolic link, not a lock file"},
        {"a folder", [](const TempStick& s) { s.folder(".quern-lock"); },
         "is a folder, not a lock file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStick stick;
        makeStick(stick);
        c.make(stick);
        const auto before = stick.snapshot();
        // The switch must fail with status 1, say what it found on its error stream and rename
        // nothing. For the FIFO, the test finishing also shows nothing waited on opening it.
        const Result switched = switchTo(stick, "1");
        EXPECT_EQ(switched.status, 1);
        EXPECT_NE(switched.err.find(c.words), std::string::npos) << switched.err;
        EXPECT_EQ(stick.snapshot(), before);
    }
}

TEST(SecondAttack, ALockDraftOfAKilledCommandIsTidiedAway) {
    TempStick stick;
    makeStick(stick);
    // The child exits at once and is reaped, so its pid names a process that has ended, as a
    // killed command's would be.
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    // The draft's name and its content both carry that pid.
    const std::string draft = ".quern-lock." + std::to_string(ended);
    stick.file(draft, "quern process " + std::to_string(ended) + "\n");
    // The switch succeeds and removes the draft along the way.
    EXPECT_EQ(switchTo(stick, "1").status, 0);
    EXPECT_FALSE(stick.exists(draft));
}

// A kill leaves a copy's draft or a folder set aside for removal where the command made it;
// check names each while no command works on the stick, and --repair removes exactly those.
TEST(SecondAttack, WhatKilledCommandsLeftUnfinishedIsNamedAndRemovedByRepair) {
    TempStick stick;
    makeStick(stick);
    // Six leftovers, each a ".quern-new" draft or a ".quern-deleting" folder in a place this
    // program writes to. Some are files, some are folders holding a file.
    const std::vector<std::string> leftovers = {
        "PSP/.SAVEDATA_4.17.quern-new/GAME/DATA.BIN",      // a restore
        "PSP/.SAVEDATA_3.8.quern-deleting/GAME/DATA.BIN",  // a delete
        "PSP/SAVEDATA_1/.ARK_01234.3.quern-new/ARK.BIN",   // a firmware copy
        "SEPLUGINS/.PLUGINS.TXT.5.quern-new",              // an install
        "PSP/PLUGINS/quernsteadfold/.plugin.ini.6.quern-new",
        "QUERN_BACKUPS/.GAME.zip.9.quern-new",  // a replaced save kept
    };
    for (const std::string& path : leftovers) {
        stick.file(path, "unfinished");
    }
    // Not this program's places, and one reached only through a link: left alone.
    stick.file("PSP/SAVEDATA_2/old/.DATA.BIN.1.quern-new", "a game's own file");
    // A second stick stands for space outside this one, reached from inside only through the
    // directory link made next.
    const TempStick outside;
    outside.file(".kept.1.quern-new", "outside the stick");
    std::filesystem::create_directory_symlink(outside.root(), stick.path("PSP/SAVEDATA_1/linked"));
    // Cuts a path at the first '/' after ".quern-", giving the draft or folder the command made.
    // "PSP/.SAVEDATA_4.17.quern-new/GAME/DATA.BIN" gives "PSP/.SAVEDATA_4.17.quern-new"; a path
    // with no later '/', like the SEPLUGINS one, stays whole.
    const auto top = [](const std::string& path) {
        return path.substr(0, path.find('/', path.find(".quern-")));
    };

    std::ostringstream out, err;
    // check returns 0 yet names each leftover in a note of its own.
    EXPECT_EQ(checkCommand({stick.root()}, out, err), 0) << "nothing of them is ever in use";
    for (const std::string& path : leftovers) {
        EXPECT_NE(out.str().find(top(path) + ": note: "), std::string::npos) << out.str();
    }
    // The game's own ".quern-new" file inside a save folder must not be named.
    EXPECT_EQ(out.str().find("old/.DATA.BIN"), std::string::npos);
    {
        // A StickLock held through a second handle stands for a command at work. While it is held,
        // check must name no draft.
        const sim::MemoryStick other(stick.root());
        const companion::StickLock working(other);  // drafts of a command under way
        out.str("");
        checkCommand({stick.root()}, out, err);
        EXPECT_EQ(out.str().find(".quern-new"), std::string::npos) << out.str();
    }

    SwitchOptions repair{stick.root(), ""};
    repair.repair = true;
    // The dry run must name each leftover with "Would remove" and change nothing. The real run
    // then removes each one whole and reports "Removed".
    repair.dryRun = true;
    const auto before = stick.snapshot();
    const auto runRepair = [&] {
        return testing_support::runCommand(
            [&](auto& in, auto& o, auto& e) { return switchCommand(repair, in, o, e); });
    };
    const Result dry = runRepair();
    EXPECT_EQ(stick.snapshot(), before);
    repair.dryRun = false;
    const Result done = runRepair();
    EXPECT_EQ(done.status, 0) << done.err;
    for (const std::string& path : leftovers) {
        EXPECT_NE(dry.out.find("Would remove " + top(path) + ","), std::string::npos) << dry.out;
        EXPECT_NE(done.out.find("Removed " + top(path) + ","), std::string::npos) << done.out;
        EXPECT_FALSE(std::filesystem::exists(stick.path(top(path)))) << path;
    }
    // The game's file and the file reached through the link both survive the repair.
    EXPECT_TRUE(stick.exists("PSP/SAVEDATA_2/old/.DATA.BIN.1.quern-new"));
    EXPECT_TRUE(outside.exists(".kept.1.quern-new"));

    out.str("");
    // After the repair, check returns 0 and names nothing of this program's.
    EXPECT_EQ(checkCommand({stick.root()}, out, err), 0);
    EXPECT_EQ(out.str().find(".quern-"), std::string::npos) << out.str();
}

TEST(SecondAttack, NamesAreBytesOnTheStick) {
    TempStick stick;
    makeStick(stick);
    // The folder name ends in the single byte 0xE9, which is not valid UTF-8 on its own; it must
    // switch like any other.
    const std::string latin1 = "SAVEDATA_\xE9";
    stick.saveFolder(latin1, "name=Chlo\xE9\n");
    const Result switched = switchTo(stick, latin1);
    EXPECT_EQ(switched.status, 0) << switched.out << switched.err;
    // The switch put that folder's save data in place under SAVEDATA.
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of " + latin1);

    // An interrupted switch to such a folder is recorded and put right like any other.
    const sim::MemoryStick memoryStick(stick.root());
    // Writes the record an interrupted switch to that folder leaves: SAVEDATA set aside as
    // SAVEDATA_0, then the folder moved into SAVEDATA.
    companion::writeIntentRecord(
        memoryStick,
        {latin1, {{"PSP/SAVEDATA", "PSP/SAVEDATA_0"}, {"PSP/" + latin1, "PSP/SAVEDATA"}}});
    // The record must be found with its folder name intact byte for byte and judged repairable.
    // describeInterrupted explains any failure.
    const auto found = companion::findInterruptedSwitch(stick.root());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record.folder, latin1);
    EXPECT_TRUE(companion::canRepair(found->state)) << companion::describeInterrupted(*found);
}

TEST(SecondAttack, AFolderSwappedBehindTheConfirmedPlanStopsTheSwitch) {
    TempStick stick;
    makeStick(stick);
    // The plan is made for SAVEDATA_2 before the swap, as though its confirmation were still
    // pending.
    const companion::SwitchPlan plan = companion::planSwitch(
        stick.root(), companion::findEntry(companion::readProfiles(stick.root()), "SAVEDATA_2"));
    ASSERT_EQ(plan.folder, "SAVEDATA_2");
    // While the prompt waits: SAVEDATA_2 goes away and SAVEDATA_1 takes its name.
    std::filesystem::rename(stick.path("PSP/SAVEDATA_2"), stick.path("PSP/SAVEDATA_X"));
    std::filesystem::rename(stick.path("PSP/SAVEDATA_1"), stick.path("PSP/SAVEDATA_2"));
    const auto before = stick.snapshot();
    try {
        // performSwitch must throw rather than switch in the folder that now holds the name.
        // ADD_FAILURE fails the test if it returns instead.
        companion::performSwitch(stick.root(), plan);
        ADD_FAILURE() << "another folder was switched in under the confirmed name";
    } catch (const std::runtime_error& refused) {
        EXPECT_NE(std::string(refused.what()).find("changed since the switch was planned"),
                  std::string::npos)
            << refused.what();
    }
    EXPECT_EQ(stick.snapshot(), before);
}

// Every name below the stick's root with its size, links not followed.
std::vector<std::string> namesBelow(const TempStick& stick) {
    // Each entry gives its path and, for a regular file that is not a link, its size.
    // recursive_directory_iterator does not descend into directory links by default, and the sort
    // makes two listings comparable.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(stick.root())) {
        names.push_back(entry.path().string() + " " +
                        (entry.is_regular_file() && !entry.is_symlink()
                             ? std::to_string(entry.file_size())
                             : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs editProfileCommand on SAVEDATA_1 after set fills in the changes, capturing status and
// output; this command reads no input.
Result edit(const TempStick& stick, const std::function<void(ProfileOptions&)>& set) {
    ProfileOptions options;
    options.stick = stick.root();
    options.target = "SAVEDATA_1";
    set(options);
    return testing_support::runCommand(
        [&](auto&, auto& out, auto& err) { return editProfileCommand(options, out, err); });
}

// `edit` reads and writes only the stick's own files, never a huge one, and changes nothing when
// the module would not read the change as asked.
TEST(SecondAttack, EditTouchesOnlyTheSticksOwnSettingsAndOnlyWhenTheyComeOutAsAsked) {
    struct Case {
        const char* what;
        std::function<void(const TempStick& stick, const TempStick& outside)> spoil;
        const char* words;
        bool wholeSnapshot = true;  // false where reading the stick whole would wait or take long
    };
    // Each case spoils SAVEDATA_1's settings: a link to the outside folder or file, a FIFO, a
    // sparse 1 GiB file, or a NUL the module would stop at.
    const std::vector<Case> cases = {
        {"the settings folder is a link to a folder elsewhere",
         [](const TempStick& stick, const TempStick& outside) {
             std::filesystem::remove_all(stick.path("PSP/SAVEDATA_1/XELQ20110315"));
             ::symlink(outside.root().c_str(), stick.path("PSP/SAVEDATA_1/XELQ20110315").c_str());
         },
         "XELQ20110315: not a folder of the stick"},
        {"the settings file is a link to a file elsewhere",
         [](const TempStick& stick, const TempStick& outside) {
             std::filesystem::remove(stick.path("PSP/SAVEDATA_1/XELQ20110315/profile.infos"));
             ::symlink(outside.path("profile.infos").c_str(),
                       stick.path("PSP/SAVEDATA_1/XELQ20110315/profile.infos").c_str());
         },
         "profile.infos: is a symbolic link, which is not followed"},
        {"the settings file is a FIFO",
         [](const TempStick& stick, const TempStick&) {
             std::filesystem::remove(stick.path("PSP/SAVEDATA_1/XELQ20110315/profile.infos"));
             ::mkfifo(stick.path("PSP/SAVEDATA_1/XELQ20110315/profile.infos").c_str(), 0644);
         },
         "is a FIFO (named pipe), not a settings file", false},
        {"the settings file is a huge sparse file",
         [](const TempStick& stick, const TempStick&) {
             // 1ull << 30 is 1073741824 bytes, the number the error must name.
             std::filesystem::resize_file(stick.path("PSP/SAVEDATA_1/XELQ20110315/profile.infos"),
                                          1ull << 30);
         },
         "1073741824 bytes, more than", false},
        {"the module stops reading the settings at a NUL byte",
         [](const TempStick& stick, const TempStick&) {
             // The length 15 keeps the NUL byte and the text after it in the file.
             stick.file("PSP/SAVEDATA_1/XELQ20110315/profile.infos",
                        std::string("name=Ben\n\0junk\n", 15));
         },
         "otherwise than asked with the new lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStick stick;
        TempStick outside;
        makeStick(stick);
        outside.file("profile.infos", "name=Elsewhere\n");
        c.spoil(stick, outside);
        // Where reading the stick whole would wait on the FIFO or read the huge file, an empty
        // snapshot stands in. Only names and sizes are compared then.
        const auto before = c.wholeSnapshot ? stick.snapshot() : decltype(stick.snapshot()){};
        const auto namesBefore = namesBelow(stick);
        const auto outsideBefore = outside.snapshot();
        // Each edit is tried with the box colour alone and again with a name, and must fail with
        // status 1 both times.
        for (const bool withName : {false, true}) {
            const Result edited = edit(stick, [&](ProfileOptions& options) {
                options.box = "00FF00";
                if (withName) {
                    options.name = "Ben";
                }
            });
            EXPECT_EQ(edited.status, 1);
            EXPECT_NE(edited.err.find(c.words), std::string::npos) << edited.err;
        }
        EXPECT_EQ(outside.snapshot(), outsideBefore) << "nothing written outside the stick";
        EXPECT_EQ(namesBelow(stick), namesBefore);
        if (c.wholeSnapshot) {
            EXPECT_EQ(stick.snapshot(), before);
        }
    }
}

TEST(SecondAttack, WhatAPersonTypedIsEchoedWithoutItsControlCharacters) {
    TempStick stick;
    makeStick(stick);
    ProfileOptions options;
    options.stick = stick.root();
    // The name holds an escape sequence ended by a BEL byte and the border a bare escape sequence.
    // The test expects status 2 and errors that show ESC as the text "\x1B", never the raw byte.
    options.name = "Ben\x1B]0;owned\x07";
    options.border = "\x1B[2J";
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(newProfileCommand(options, out, err), 2);
    EXPECT_EQ(err.str().find('\x1B'), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("\\x1B"), std::string::npos) << err.str();
    // printable keeps the UTF-8 text "Zo\xC3\xAB" as it is. It escapes the ESC, the lone byte 0xE9
    // and even the well-formed two-byte sequence \xC2\x9B.
    EXPECT_EQ(companion::printable("Zo\xC3\xAB \x1B[31m \xE9 \xC2\x9B"),
              "Zo\xC3\xAB \\x1B[31m \\xE9 \\xC2\\x9B");
}

}  // namespace
