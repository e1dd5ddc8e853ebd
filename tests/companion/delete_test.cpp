// quern delete: a stored profile removed only when asked, never the active one, kept in a backup
// first that restore makes whole again; and a delete or restore killed at any moment leaves
// either nothing or a whole profile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>

#include "companion/backup/backup.h"
#include "companion/backup/backup_commands.h"
#include "companion/delete/delete_command.h"
#include "companion/stick_safety.h"
#include "save_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace quern;
using testing_support::saveOfGame;
using testing_support::TempStick;
using testing_support::treeOf;

// Ben gets `saves` saves named ULUS1004<i>DATA00, each of dataBytes data. With saves = 6, they run
// from ULUS10040DATA00 to ULUS10045DATA00.
void makeStick(const TempStick& stick, size_t dataBytes = 5000, int saves = 2) {
    stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos", "name=Main\n");
    stick.file("PSP/SAVEDATA_1/XELQ20110315/profile.infos", "name=Ben\n");
    for (int i = 0; i < saves; ++i) {
        saveOfGame(stick, "SAVEDATA_1", "ULUS1004" + std::to_string(i) + "DATA00", "Daxter",
                   dataBytes, static_cast<uint32_t>(i));
    }
}

struct DeleteCase {
    const char* what;
    std::function<void(DeleteOptions&)> options;
    // The text the command reads as the answer to its question; empty when it must not ask.
    std::string answer;  // typed at the question
    int status;
    const char* said;
    bool deleted;
    // Where the backup made before deleting should be: nowhere, in QUERN_BACKUPS on the stick, or
    // at the -o path.
    enum { None, OnStick, File } backup;
};

TEST(DeleteCommand, DeletesOnlyWhatIsAskedAndKeepsABackupThatRestoresIt) {
    const std::vector<DeleteCase> cases = {
        {"asked and answered yes", [](DeleteOptions&) {}, "y\n", 0, "Deleted PSP/SAVEDATA_1 (Ben).",
         true, DeleteCase::OnStick},
        {"answered no", [](DeleteOptions&) {}, "n\n", 1, "Nothing deleted.", false,
         DeleteCase::None},
        {"no terminal to ask on", [](DeleteOptions& o) { o.canAsk = false; }, "", 2,
         "give --yes to delete without asking. Nothing deleted.", false, DeleteCase::None},
        {"--yes", [](DeleteOptions& o) { o.yes = true; }, "", 0, "Kept PSP/SAVEDATA_1 (Ben) in ",
         true, DeleteCase::OnStick},
        {"--no-backup",
         [](DeleteOptions& o) {
             o.yes = true;
             o.noBackup = true;
         },
         "", 0, "after a backup", true, DeleteCase::None},
        {"-o a file", [](DeleteOptions& o) { o.yes = true; }, "", 0, "backup.zip", true,
         DeleteCase::File},
        {"the active save data",
         [](DeleteOptions& o) {
             o.yes = true;
             o.target = "0";
         },
         "", 1, "is the active save data, which is never deleted", false, DeleteCase::None},
        {"a profile nobody has",
         [](DeleteOptions& o) {
             o.yes = true;
             o.target = "Nobody";
         },
         "", 1, "no listed profile is called Nobody", false, DeleteCase::None},
    };
    // Each case runs on a new stick and reads its answer from a string stream, so no terminal is
    // needed.
    for (const DeleteCase& deletion : cases) {
        SCOPED_TRACE(deletion.what);
        TempStick stick;
        makeStick(stick);
        TempStick files;
        const auto ben = treeOf(stick.path("PSP/SAVEDATA_1"));
        const auto before = stick.snapshot();
        DeleteOptions options;
        options.stick = stick.root();
        options.target = "Ben";
        options.program = "quern test";
        // The -o path is set before the case's own changes, which then add only yes.
        if (deletion.backup == DeleteCase::File) {
            options.output = files.path("backup.zip");
        }
        deletion.options(options);
        std::istringstream in(deletion.answer);
        std::ostringstream out;
        std::ostringstream err;
        const int status = deleteCommand(options, in, out, err);
        const std::string said = out.str() + err.str();
        EXPECT_EQ(status, deletion.status) << said;
        // The --no-backup case is checked for "without a backup", not its said text.
        if (std::string(deletion.what) == "--no-backup") {
            EXPECT_NE(said.find("without a backup"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(deletion.said), std::string::npos) << said;
        }
        EXPECT_EQ(stick.exists("PSP/SAVEDATA_1"), !deletion.deleted);
        // After a delete, only SAVEDATA may remain under PSP; a folder set aside under another
        // name would show up here.
        const std::vector<std::string> left =
            deletion.deleted ? std::vector<std::string>{"SAVEDATA"}
                             : std::vector<std::string>{"SAVEDATA", "SAVEDATA_1"};
        EXPECT_EQ(stick.pspFolders(), left) << "nothing set aside is left";
        if (!deletion.deleted) {
            EXPECT_EQ(stick.snapshot(), before);
        }
        // QUERN_BACKUPS exists only for a backup kept on the stick; the -o case writes elsewhere.
        EXPECT_EQ(stick.exists("QUERN_BACKUPS"), deletion.backup == DeleteCase::OnStick);
        if (deletion.backup == DeleteCase::None) {
            continue;
        }
        // The kept archive is the -o file, or else the single entry in QUERN_BACKUPS.
        const fs::path kept = deletion.backup == DeleteCase::File
                                  ? files.path("backup.zip")
                                  : fs::directory_iterator(stick.path("QUERN_BACKUPS"))->path();
        EXPECT_NE(said.find("Kept PSP/SAVEDATA_1 (Ben) in " + kept.string()), std::string::npos)
            << said;
        RestoreOptions restore;
        restore.archive = kept;
        restore.stick = stick.root();
        // Ben's folder is gone, so the first free stored folder is SAVEDATA_0, and the restore
        // must rebuild it exactly.
        EXPECT_EQ(restoreCommand(restore, out, err), 0) << err.str();
        EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_0")), ben) << "the backup gives it back whole";
    }
}

TEST(DeleteCommand, AnExistingBackupFileIsNeverReplacedUnaskedAndThenNothingIsDeleted) {
    TempStick stick;
    makeStick(stick);
    TempStick files;
    files.file("backup.zip", "the person's own file");
    const auto before = stick.snapshot();
    DeleteOptions options;
    options.stick = stick.root();
    options.target = "Ben";
    options.yes = true;
    options.output = files.path("backup.zip");
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // Refused with status 1 before anything is deleted; the existing file is kept byte for byte.
    EXPECT_EQ(deleteCommand(options, in, out, err), 1);
    EXPECT_NE(err.str().find("exists already; --force replaces it"), std::string::npos)
        << err.str();
    EXPECT_EQ(stick.snapshot(), before);
    EXPECT_EQ(files.read("backup.zip"), "the person's own file");
}

// ---- Killed at any moment ---------------------------------------------------------------------

// Runs `body` in a child process, killed after `delay` unless it ended before; how it ended.
int killedAfter(std::chrono::microseconds delay, const std::function<int()>& body) {
    // The child leaves through _exit with the body's result, so no atexit handlers or test
    // teardown run in it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    // Polls every 100 µs until the deadline. The raw wait status is returned, so a caller can tell
    // a normal exit from a kill.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        ::usleep(100);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

// How long `body` takes when nobody kills it, in a child process as the kills run it.
std::chrono::microseconds timeOf(const std::function<int()>& body) {
    const auto start = std::chrono::steady_clock::now();
    // The 30-second deadline is so long that the body is expected to end by itself. The time
    // includes the fork, as each killed run does.
    const int status = killedAfter(std::chrono::seconds(30), body);
    // The timed run must exit with 0, or the delays drawn from its time would mean nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// The names under PSP/ that are not a leftover under a temporary name.
std::vector<std::string> visibleFolders(const TempStick& stick) {
    std::vector<std::string> names = stick.pspFolders();
    // Drops leftovers, so the test sees only names the handheld would list.
    std::erase_if(names, [](const std::string& name) { return companion::isTemporaryName(name); });
    return names;
}

TEST(KilledCommands, ARestoreKilledAnywhereLeavesNothingOrAWholeProfile) {
    TempStick stick;
    // Six saves of 256 << 10 = 262144 bytes give the restore enough work for kills to land part
    // way.
    makeStick(stick, 256 << 10, 6);
    TempStick files;
    {
        std::ostringstream out;
        BackupOptions options{stick.root(), "Ben", false, files.path("ben.zip"), false, false, ""};
        ASSERT_EQ(backupCommand(options, out, out), 0) << out.str();
    }
    const auto ben = treeOf(stick.path("PSP/SAVEDATA_1"));
    const auto restoreBody = [&] {
        std::ostringstream out;
        RestoreOptions options;
        options.archive = files.path("ben.zip");
        options.stick = stick.root();
        return restoreCommand(options, out, out);
    };
    // One uninterrupted restore times the work; its SAVEDATA_0 is removed so each run starts from
    // one stored profile.
    const auto whole = timeOf(restoreBody);
    fs::remove_all(stick.path("PSP/SAVEDATA_0"));

    // A fixed seed makes the same delays on every test run.
    std::mt19937 random(31);
    int wholeSeen = 0;
    int noneSeen = 0;
    for (int run = 0; run < 12; ++run) {
        // Delays run from 0 to 1.25 times the whole time. For a whole of 40000 µs, that is 0 to
        // 50000, so the later ones let the restore finish.
        const auto delay = std::chrono::microseconds(random() % (whole.count() * 5 / 4 + 1));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        killedAfter(delay, restoreBody);
        const auto folders = visibleFolders(stick);
        // Three visible folders mean the restore completed; then the new folder must be whole.
        if (folders.size() == 3) {
            EXPECT_EQ(folders, (std::vector<std::string>{"SAVEDATA", "SAVEDATA_0", "SAVEDATA_1"}));
            EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_0")), ben) << "a whole profile";
            ++wholeSeen;
        } else {
            EXPECT_EQ(folders, (std::vector<std::string>{"SAVEDATA", "SAVEDATA_1"}));
            ++noneSeen;
        }
        // A killed restore must never touch the profile it came from.
        EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_1")), ben);
        // What the next run starts from: the leftovers a kill may leave go.
        for (const std::string& name : stick.pspFolders()) {
            if (name != "SAVEDATA" && name != "SAVEDATA_1") {
                fs::remove_all(stick.path("PSP/" + name));
            }
        }
    }
    // At least one kill must leave nothing visible, or the runs never interrupted a restore.
    EXPECT_GT(noneSeen, 0) << "some kills land before the rename";
    EXPECT_GE(wholeSeen + noneSeen, 12);
}

TEST(KilledCommands, ADeleteKilledAnywhereLeavesTheWholeProfileOrNoneAndOnlyWholeBackups) {
    TempStick pristine;
    // A pristine copy lets each run start from the same eight saves of 128 KiB.
    makeStick(pristine, 128 << 10, 8);
    const auto ben = treeOf(pristine.path("PSP/SAVEDATA_1"));
    TempStick stick;
    const auto fresh = [&] {
        fs::remove_all(stick.path("PSP"));
        fs::copy(pristine.path("PSP"), stick.path("PSP"), fs::copy_options::recursive);
    };
    const auto deleteBody = [&] {
        DeleteOptions options;
        options.stick = stick.root();
        options.target = "Ben";
        options.yes = true;
        std::istringstream in;
        std::ostringstream out;
        return deleteCommand(options, in, out, out);
    };
    fresh();
    const auto whole = timeOf(deleteBody);

    std::mt19937 random(26);
    for (int run = 0; run < 12; ++run) {
        fresh();
        // Each run's archives come only from that run.
        fs::remove_all(stick.path("QUERN_BACKUPS"));
        const auto delay = std::chrono::microseconds(random() % (whole.count() * 5 / 4 + 1));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        killedAfter(delay, deleteBody);
        const auto folders = visibleFolders(stick);
        // Two visible folders mean Ben was not yet removed and must still be whole. Otherwise only
        // SAVEDATA may be listed.
        if (folders.size() == 2) {
            EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_1")), ben) << "still whole";
        } else {
            EXPECT_EQ(folders, std::vector<std::string>{"SAVEDATA"}) << "or not listed at all";
        }
        // Every archive in QUERN_BACKUPS is whole; a draft is only ever a temporary name.
        if (stick.exists("QUERN_BACKUPS")) {
            // Every archive with a final name must verify, so a kill can leave only an unfinished
            // one under a temporary name.
            for (const auto& entry : fs::directory_iterator(stick.path("QUERN_BACKUPS"))) {
                const std::string name = entry.path().filename().string();
                if (companion::isTemporaryName(name)) {
                    continue;
                }
                std::ostringstream out;
                EXPECT_EQ(verifyCommand({entry.path(), false}, out, out), 0) << out.str();
            }
        }
        // The next delete finishes what a kill left set aside.
        if (folders.size() == 1 && stick.pspFolders().size() > 1) {
            stick.file("PSP/SAVEDATA_5/XELQ20110315/profile.infos", "name=Other\n");
            DeleteOptions options;
            options.stick = stick.root();
            options.target = "Other";
            options.yes = true;
            options.noBackup = true;
            std::istringstream in;
            std::ostringstream out;
            EXPECT_EQ(deleteCommand(options, in, out, out), 0) << out.str();
            EXPECT_NE(out.str().find("left by a removal that was cut short"), std::string::npos)
                << out.str();
            EXPECT_EQ(stick.pspFolders(), std::vector<std::string>{"SAVEDATA"});
        }
    }
}

}  // namespace
