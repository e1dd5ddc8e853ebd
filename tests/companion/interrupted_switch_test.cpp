// `quern switch` stopped between its two renames: by a signal it holds back, by a kill it cannot,
// and by another switch on the same stick. A child process runs the command and is held right
// after the first rename until the test lets it go.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "companion/companion_commands.h"
#include "temp_stick.h"

namespace {

using namespace quern;
using testing_support::TempStick;

// `quern switch --yes <target>` in a child process, held after its first successful rename.
class HeldSwitch {
  public:
    // held_ carries the child's one byte saying it is held; release_ carries the parent's byte
    // letting it go. The parent closes the ends it does not use, so a read in either process sees
    // end of file once the other side has exited.
    HeldSwitch(const TempStick& stick, const std::string& target, std::string outputFile) {
        if (::pipe(held_) != 0 || ::pipe(release_) != 0) {
            throw std::runtime_error("no pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            runChild(stick, target, outputFile);
        }
        ::close(held_[1]);
        ::close(release_[0]);
    }
    // A child never waited for is killed and reaped, so no held child outlives the test.
    ~HeldSwitch() {
        ::close(held_[0]);
        ::close(release_[1]);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // True once the child has made its first rename and waits.
    bool waitUntilHeld() {
        // Waits up to 20 seconds; a child that exits before its first rename closes its write end,
        // and the read then returns 0, so this gives false rather than hanging.
        pollfd ready{held_[0], POLLIN, 0};
        char byte;
        return ::poll(&ready, 1, 20000) == 1 && ::read(held_[0], &byte, 1) == 1;
    }
    void signal(int number) { ::kill(pid_, number); }
    // The child reads any single byte; `(void)!` discards the write's result.
    void release() { (void)!::write(release_[1], "go", 1); }
    // waited_ keeps the destructor from killing or reaping the child a second time.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }

  private:
    // Runs in the child: the switch uses --yes, so no question is asked, and the rename observer
    // installed on the console's stick blocks only on the first successful rename. It ends with
    // _exit, so the child never returns into the test framework.
    [[noreturn]] void runChild(const TempStick& stick, const std::string& target,
                               const std::string& outputFile) {
        ::close(held_[0]);
        ::close(release_[1]);
        SwitchOptions options{stick.root(), target};
        options.yes = true;
        bool first = true;
        // The lambdas capture `first` by reference; it lives in this frame until _exit, so the
        // reference stays valid.
        options.hooks.onConsole = [&](sim::Console& console) {
            console.stick().setRenameObserver([&](std::string_view, std::string_view, int result) {
                // result 0 marks a successful rename; a failed one never holds the child.
                if (first && result == 0) {
                    first = false;
                    char byte;
                    (void)!::write(held_[1], "h", 1);
                    (void)!::read(release_[0], &byte, 1);
                }
            });
        };
        // The stream is closed before _exit, which would not flush it.
        std::ofstream out(outputFile);
        std::istringstream in;
        const int status = switchCommand(options, in, out, out);
        out.close();
        ::_exit(status);
    }

    pid_t pid_ = -1;
    int held_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    bool waited_ = false;
};

class InterruptedSwitchTest : public ::testing::Test {
  protected:
    // `before` is the stick as made; `switched` is what a whole switch to SAVEDATA_0 gives: the
    // former active data under SAVEDATA_1, SAVEDATA_0's data under SAVEDATA, and no SAVEDATA_0
    // left.
    void SetUp() override {
        stick.saveFolder("SAVEDATA", "name=Main\n");
        stick.saveFolder("SAVEDATA_0", "name=Second\n");
        before = stick.snapshot();
        switched = before;
        switched.erase("PSP/SAVEDATA/GAME0001/DATA.BIN");
        switched.erase("PSP/SAVEDATA/XELQ20110315/profile.infos");
        switched.erase("PSP/SAVEDATA_0/GAME0001/DATA.BIN");
        switched.erase("PSP/SAVEDATA_0/XELQ20110315/profile.infos");
        switched["PSP/SAVEDATA_1/GAME0001/DATA.BIN"] = "save data of SAVEDATA";
        switched["PSP/SAVEDATA_1/XELQ20110315/profile.infos"] = "name=Main\n";
        switched["PSP/SAVEDATA/GAME0001/DATA.BIN"] = "save data of SAVEDATA_0";
        switched["PSP/SAVEDATA/XELQ20110315/profile.infos"] = "name=Second\n";
    }
    std::string output() const { return files.read("child.txt"); }

    TempStick stick;
    // Kept on a separate folder, so the child's output never appears in the stick's snapshots.
    TempStick files;  // the child's output, away from the stick
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> switched;
};

TEST_F(InterruptedSwitchTest, ASignalBetweenTheRenamesWaitsUntilTheSwitchIsWhole) {
    // The stick is rebuilt for each signal, because the previous pass left it switched. The signal
    // arrives while the child is held; the child must still make its second rename and only then
    // die of that signal.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        std::filesystem::remove_all(stick.path("PSP"));
        stick.saveFolder("SAVEDATA", "name=Main\n");
        stick.saveFolder("SAVEDATA_0", "name=Second\n");
        HeldSwitch child(stick, "SAVEDATA_0", files.path("child.txt"));
        ASSERT_TRUE(child.waitUntilHeld());
        child.signal(number);
        child.release();
        const int status = child.wait();

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number)
            << "the signal still ends the command, afterwards";
        EXPECT_EQ(stick.snapshot(), switched) << "whole, without record or lock";
        EXPECT_NE(output().find("SAVEDATA_0 is now the active save data (\"Second\")."),
                  std::string::npos)
            << output();
    }
}

// SIGKILL cannot be held back, so the stick stays between the renames, with SAVEDATA gone and the
// .quern-switch record left. The inner block destroys the HeldSwitch before the later commands
// run.
TEST_F(InterruptedSwitchTest, AKillBetweenTheRenamesIsFoundAndPutRightByTheNextCommand) {
    {
        HeldSwitch child(stick, "SAVEDATA_0", files.path("child.txt"));
        ASSERT_TRUE(child.waitUntilHeld());
        child.signal(SIGKILL);
        child.wait();
    }
    ASSERT_FALSE(stick.exists("PSP/SAVEDATA")) << "the kill landed between the renames";
    ASSERT_TRUE(stick.exists(".quern-switch"));

    std::ostringstream out;
    std::ostringstream err;
    // The check exits 1 and spells out both renames of the interrupted switch.
    EXPECT_EQ(checkCommand({stick.root()}, out, err), 1);
    EXPECT_NE(out.str().find(".quern-switch: problem: a switch to SAVEDATA_0 was interrupted "
                             "(PSP/SAVEDATA -> PSP/SAVEDATA_1, then PSP/SAVEDATA_0 -> "
                             "PSP/SAVEDATA): only the first rename was done"),
              std::string::npos)
        << out.str();

    out.str("");
    EXPECT_EQ(listCommand({stick.root(), false}, out, err), 0);
    EXPECT_NE(err.str().find("quern list: warning: on this stick a switch to SAVEDATA_0 was "
                             "interrupted"),
              std::string::npos)
        << err.str();

    // The next switch finds it and, when told no, renames nothing.
    std::istringstream no("n\n");
    out.str("");
    // An ordinary switch finds the record first; answered "n", it renames nothing and exits 1.
    EXPECT_EQ(switchCommand({stick.root(), "SAVEDATA_0"}, no, out, err), 1);
    EXPECT_NE(out.str().find("Nothing renamed. No switch is made until this one is put right."),
              std::string::npos)
        << out.str();

    // The repair, with no target, renames SAVEDATA_1 back to SAVEDATA, so the stick returns to
    // `before` rather than to `switched`; it reports the lock left by the killed process and
    // removes the record.
    SwitchOptions repair{stick.root(), ""};
    repair.repair = true;
    repair.yes = true;
    std::istringstream none;
    out.str("");
    EXPECT_EQ(switchCommand(repair, none, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("the lock file .quern-lock was left by quern process"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("  PSP/SAVEDATA_1 -> PSP/SAVEDATA: done\n"
                             "The stick is whole again; the record is removed.\n"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(stick.snapshot(), before);
}

// While the child holds mid-switch, a second switch is refused without calling the stick half
// done; once released, the first switch finishes, exits 0, and leaves the stick switched.
TEST_F(InterruptedSwitchTest, ASecondSwitchWhileTheFirstIsUnderWayIsRefused) {
    HeldSwitch child(stick, "SAVEDATA_0", files.path("child.txt"));
    ASSERT_TRUE(child.waitUntilHeld());
    std::istringstream none;
    std::ostringstream out;
    std::ostringstream err;
    SwitchOptions second{stick.root(), "1"};
    second.yes = true;
    EXPECT_EQ(switchCommand(second, none, out, err), 1);
    EXPECT_NE(err.str().find("is working on this stick right now; nothing was renamed"),
              std::string::npos)
        << out.str() << err.str();
    EXPECT_EQ(out.str().find("half done"), std::string::npos) << out.str();
    child.release();
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    EXPECT_EQ(stick.snapshot(), switched);
}

}  // namespace
