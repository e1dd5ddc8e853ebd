// The module's switches while `quern run` and `quern play` run it over a person's stick: each under
// the stick's lock with the intent record written before its first rename, so that a run killed
// between the renames is put right by `quern switch --repair`; every switch told as done, undone
// or refused; and the sticks the module must not be run over refused before anything runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "companion/companion_commands.h"
#include "companion/stick_safety.h"
#include "module_runs.h"
#include "run/module_switches.h"
#include "run/play_command.h"
#include "run/run_command.h"
#include "run/run_engine.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using namespace quern;
using testing_support::TempStick;

// Opens the overlay, steps right twice, lets go; then opens it again, steps right once and lets go.
constexpr std::string_view TWO_SWITCHES =
    "15s hold square\n15.6s tap r\n16.2s tap r\n17s release square\n"
    "20s hold square\n20.6s tap r\n21.5s release square\n24s end\n";
// One step right and let go: a switch to entry 1.
constexpr std::string_view ONE_SWITCH =
    "15s hold square\n15.6s tap r\n16.5s release square\n18s end\n";

void makeStick(const TempStick& stick, int profiles) {
    stick.saveFolder("SAVEDATA", "name=Main\n");
    for (int i = 1; i < profiles; ++i) {
        stick.saveFolder("SAVEDATA_" + std::to_string(i), "name=P" + std::to_string(i) + "\n");
    }
}

// The save data the stick holds, whatever the folders are called: one marker per folder.
std::multiset<std::string> saveData(const TempStick& stick) {
    std::multiset<std::string> found;
    for (const auto& [path, content] : stick.snapshot()) {
        if (path.ends_with("GAME0001/DATA.BIN")) {
            found.insert(content);
        }
    }
    return found;
}

bool isFirstRename(std::string_view from, std::string_view to) {
    return from == "ms0:/PSP/SAVEDATA" && to != "ms0:/PSP/SAVEDATA";
}

class RunOverAStick : public ::testing::Test {
  protected:
    RunOptions options(std::string_view script) const {
        std::ofstream(files.path("script.txt")) << script;
        RunOptions o;
        o.stick = stick.root();
        o.script = files.path("script.txt");
        return o;
    }
    int run(const RunOptions& o) {
        out.str("");
        err.str("");
        return runCommand(o, out, err);
    }
    // `quern run` in a child process; `afterRename` runs there.
    int runInChild(RunOptions o) const {
        const pid_t child = ::fork();
        if (child == 0) {
            std::ostringstream ignored;
            ::_exit(runCommand(o, ignored, ignored));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    TempStick stick;
    TempStick files;  // scripts, away from the stick
    std::ostringstream out;
    std::ostringstream err;
};

// At every first rename the record on the stick names it and the folder the module then renames
// second; the stick is locked all along; at the end neither the record nor the lock is left. On
// both forms of the module, on a table of two (where a step can only be told from the one
// before) and of four.
TEST_F(RunOverAStick, EachSwitchIsRecordedBeforeItsFirstRenameAndLeavesNoRecordOrLock) {
    for (const auto form : {testing_support::ModuleForm::Pc, testing_support::ModuleForm::File}) {
        for (const int profiles : {2, 4}) {
            SCOPED_TRACE(testing_support::formName(form) + ", " + std::to_string(profiles));
            fs::remove_all(stick.path("PSP"));
            makeStick(stick, profiles);
            const auto before = saveData(stick);
            struct Seen {
                std::string from;
                std::string to;
                int result;
                std::optional<companion::IntentRecord> record;
                bool locked;
            };
            std::vector<Seen> seen;
            RunOptions o = options(TWO_SWITCHES);
            if (form == testing_support::ModuleForm::File) {
                o.module = testing_support::moduleFilePath();
            }
            o.afterRename = [&](std::string_view from, std::string_view to, int result) {
                const sim::MemoryStick view(stick.root());
                seen.push_back({std::string(from), std::string(to), result,
                                companion::readIntentRecord(view),
                                companion::lockHolder(view).has_value()});
            };
            ASSERT_EQ(run(o), 0) << err.str();

            ASSERT_EQ(seen.size(), 4u) << out.str();
            for (size_t i = 0; i < seen.size(); i += 2) {
                const Seen& first = seen[i];
                const Seen& second = seen[i + 1];
                ASSERT_TRUE(isFirstRename(first.from, first.to)) << first.from;
                EXPECT_EQ(first.result, 0);
                EXPECT_TRUE(first.locked && second.locked) << "the run holds the stick's lock";
                ASSERT_TRUE(first.record) << "the record is on the stick before the first rename";
                EXPECT_EQ(first.record->renames[0].from, "PSP/SAVEDATA");
                EXPECT_EQ("ms0:/" + first.record->renames[0].to, first.to);
                EXPECT_EQ("ms0:/" + first.record->renames[1].from, second.from)
                    << "the record names the folder the module renames second";
                EXPECT_EQ(first.record->folder,
                          second.from.substr(std::string("ms0:/PSP/").size()));
                EXPECT_EQ(second.to, "ms0:/PSP/SAVEDATA");
                EXPECT_EQ(second.result, 0);
                EXPECT_FALSE(second.record) << "removed once the stick is whole";
            }
            EXPECT_FALSE(stick.exists(companion::IntentRecord::FILE_NAME));
            EXPECT_FALSE(stick.exists(companion::StickLock::FILE_NAME));
            EXPECT_EQ(saveData(stick), before);
        }
    }
}

// A kill right after the module's first rename leaves the stick without SAVEDATA, but with the
// record: another run is refused until `quern switch --repair` has put the stick back as it was.
TEST_F(RunOverAStick, AKillBetweenTheRenamesIsPutRightByRepair) {
    makeStick(stick, 3);
    const auto before = stick.snapshot();
    RunOptions o = options(ONE_SWITCH);
    o.afterRename = [](std::string_view from, std::string_view to, int result) {
        if (isFirstRename(from, to) && result == 0) {
            ::raise(SIGKILL);
        }
    };
    ASSERT_EQ(runInChild(o), 128 + SIGKILL);
    EXPECT_FALSE(stick.exists("PSP/SAVEDATA"));
    const auto found = companion::findInterruptedSwitch(stick.root());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->state, companion::InterruptedState::FirstDone);

    EXPECT_EQ(run(options(ONE_SWITCH)), 1);
    EXPECT_NE(err.str().find("only the first rename was done"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("`quern switch --repair` puts it right"), std::string::npos);
    EXPECT_NE(err.str().find("nothing was run"), std::string::npos);

    SwitchOptions repair{stick.root(), ""};
    repair.repair = true;
    repair.yes = true;
    std::istringstream in;
    std::ostringstream said;
    ASSERT_EQ(switchCommand(repair, in, said, said), 0) << said.str();
    EXPECT_EQ(stick.snapshot(), before) << "whole again, without record or lock";
}

// An interrupt between the renames only asks the run to stop: the switch is finished first.
TEST_F(RunOverAStick, AnInterruptBetweenTheRenamesEndsTheRunOnceTheSwitchIsWhole) {
    makeStick(stick, 2);
    const auto before = saveData(stick);
    RunOptions o = options(ONE_SWITCH);
    o.afterRename = [](std::string_view from, std::string_view to, int result) {
        if (isFirstRename(from, to) && result == 0) {
            ::raise(SIGINT);
        }
    };
    ASSERT_EQ(runInChild(o), 130);
    EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA_1");
    EXPECT_EQ(saveData(stick), before);
    EXPECT_FALSE(stick.exists(companion::IntentRecord::FILE_NAME));
    EXPECT_FALSE(stick.exists(companion::StickLock::FILE_NAME));
}

// Sticks the module must not run over: `run` and `play` refuse them before anything runs and
// leave them as they are.
TEST_F(RunOverAStick, SticksThatCannotBeKeptWholeAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string message;
        bool play;  // play takes the lock only for each switch, so a held lock does not stop it
    };
    std::optional<sim::MemoryStick> holder;
    std::optional<companion::StickLock> held;
    const std::string root = stick.root().string();
    const Case cases[] = {
        {"a letter-case twin of SAVEDATA", [&] { stick.folder("PSP/savedata"); },
         "PSP/savedata differs from PSP/SAVEDATA only in letter case. The PC keeps them apart, "
         "but the console's FAT cannot",
         true},
        {"the record of an interrupted switch",
         [&] {
             companion::writeIntentRecord(
                 sim::MemoryStick(stick.root()),
                 {"SAVEDATA_1",
                  {{"PSP/SAVEDATA", "PSP/SAVEDATA_2"}, {"PSP/SAVEDATA_1", "PSP/SAVEDATA"}}});
         },
         "a switch to SAVEDATA_1 was interrupted", true},
        {"another command holding the lock",
         [&] {
             holder.emplace(stick.root());
             held.emplace(*holder);
         },
         "is working on this stick right now; nothing was run", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(stick.root());
        fs::create_directories(stick.root());
        makeStick(stick, 2);
        c.make();
        const auto before = stick.snapshot();

        EXPECT_EQ(run(options(ONE_SWITCH)), 1);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("nothing was run"), std::string::npos) << err.str();
        EXPECT_EQ(stick.snapshot(), before);
#ifdef QUERN_WITH_SDL
        if (c.play) {
            PlayOptions play;
            play.stick = stick.root();
            std::ostringstream said;
            EXPECT_EQ(playCommand(play, said, said), 1);
            EXPECT_NE(said.str().find(c.message), std::string::npos) << said.str();
            EXPECT_NE(said.str().find("no window was opened"), std::string::npos) << said.str();
            EXPECT_EQ(stick.snapshot(), before);
        }
#endif
        held.reset();
        holder.reset();
    }
}

// How each switch of the module ended, as the live window tells it: the module run over a stick
// with the watch of its switches, and what is done to the stick meanwhile.
TEST(ModuleSwitches, EverySwitchIsToldDoneUndoneOrRefused) {
    struct Case {
        const char* what;
        std::function<void(const TempStick&)> make;
        // Done to the stick right after the module's first rename.
        std::function<void(const TempStick&)> afterFirstRename;
        std::function<std::optional<std::string>()> beforeSwitch;
        SwitchEnding ending;
        std::string text;
        bool recordLeft;
    };
    std::optional<sim::MemoryStick> holder;
    std::optional<companion::StickLock> held;
    const Case cases[] = {
        {"done", {}, {}, {}, SwitchEnding::Done, "switch to SAVEDATA_1: done", false},
        {"the chosen folder gone",
         {},
         [](const TempStick& stick) {
             fs::rename(stick.path("PSP/SAVEDATA_1"), stick.path("PSP/ELSEWHERE"));
         },
         {},
         SwitchEnding::Undone,
         "switch to SAVEDATA_1: undone: PSP/SAVEDATA_1: no such file or folder (0x80010002); "
         "PSP/SAVEDATA_0 was put back as SAVEDATA",
         false},
        {"no way back",
         {},
         [](const TempStick& stick) {
             fs::rename(stick.path("PSP/SAVEDATA_1"), stick.path("PSP/ELSEWHERE"));
             stick.folder("PSP/savedata");
         },
         {},
         SwitchEnding::Stranded,
         "switch to SAVEDATA_1: the stick is left without SAVEDATA",
         true},
        {"held back by quern",
         {},
         {},
         [] { return std::optional<std::string>("the stick changed"); },
         SwitchEnding::Withheld,
         "switch to SAVEDATA_1: refused: the stick changed",
         false},
        {"another command holding the lock",
         [&](const TempStick& stick) {
             holder.emplace(stick.root());
             held.emplace(*holder);
         },
         {},
         {},
         SwitchEnding::Withheld,
         "is working on this stick right now; nothing was renamed",
         false},
        {"a profile without the firmware's folder",
         [](const TempStick& stick) { stick.folder("PSP/SAVEDATA/ARK_01234"); },
         {},
         {},
         SwitchEnding::Refused,
         "switch to SAVEDATA_1: refused by the module, nothing renamed",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStick stick;
        makeStick(stick, 2);
        if (c.make) {
            c.make(stick);
        }
        const auto before = saveData(stick);
        RunSetup setup;
        setup.stickRoot = stick.root();
        setup.script = parseButtonScript(ONE_SWITCH, "script");
        setup.duration = 18'000'000;
        std::optional<ModuleSwitches> switches;
        std::vector<SwitchNote> notes;
        bool recordLeft = false;
        setup.onLoaded = [&](sim::Console& console, const sim::GuestModule* guest) {
            SwitchSafety safety;
            safety.record = true;
            safety.lockEachSwitch = true;
            safety.beforeSwitch = c.beforeSwitch;
            safety.afterRename = [&](std::string_view from, std::string_view to, int result) {
                if (isFirstRename(from, to) && result == 0 && c.afterFirstRename) {
                    c.afterFirstRename(stick);
                }
            };
            switches.emplace(console, guest, std::move(safety));
        };
        setup.onEnded = [&](sim::Console&) {
            switches->forgetTrace();
            switches->detach();
            notes = switches->notes();
            recordLeft = switches->recordLeft();
        };
        ASSERT_TRUE(runModule(setup).moduleLoaded);

        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].ending, c.ending);
        EXPECT_EQ(notes[0].folder, "SAVEDATA_1");
        EXPECT_NE(notes[0].text.find(c.text), std::string::npos) << notes[0].text;
        EXPECT_EQ(recordLeft, c.recordLeft);
        EXPECT_EQ(stick.exists(companion::IntentRecord::FILE_NAME), c.recordLeft);
        held.reset();
        holder.reset();
        EXPECT_FALSE(stick.exists(companion::StickLock::FILE_NAME));
        if (c.ending == SwitchEnding::Refused || c.ending == SwitchEnding::Withheld) {
            EXPECT_EQ(stick.read("PSP/SAVEDATA/GAME0001/DATA.BIN"), "save data of SAVEDATA");
        }
        EXPECT_EQ(saveData(stick), before);
    }
}

}  // namespace
