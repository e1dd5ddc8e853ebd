// quern install, uninstall and status on whole sticks made for each test: each installed,
// installed again and uninstalled, and compared byte for byte with the files expected; sticks
// whose lists cannot be read or written are refused with the file named and left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "command_runs.h"
#include "companion/check/check.h"
#include "companion/install/install_commands.h"
#include "companion/install/module_files.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;
using namespace quern;
using install::Firmware;
using testing_support::TempStick;

using Files = std::map<std::string, std::string>;

// Stands for the module file quern carries, and for its plugin.ini, in the files expected.
constexpr const char* MODULE = "<module file>";
constexpr const char* DESCRIPTION = "<plugin.ini>";
// A file expected to be gone.
constexpr const char* GONE = "<gone>";

// Copies the carried bytes into a string, embedded zero bytes included, so they compare byte for
// byte with a snapshot's file contents.
std::string carried(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The stick's files with the carried files shown by their stand-ins.
Files filesOf(const TempStick& stick) {
    // Each file is checked against the module file first and then against plugin.ini. A file
    // matching neither keeps its own bytes, so a stale copy such as "an old copy" still shows as
    // itself and a failed replace stays visible.
    Files files = stick.snapshot();
    for (auto& [path, content] : files) {
        if (content == carried(install::carriedModuleFile())) {
            content = MODULE;
        } else if (content == carried(install::carriedPluginDescription())) {
            content = DESCRIPTION;
        }
    }
    return files;
}

using Result = testing_support::CommandResult;
using testing_support::runCommand;

// `answer` is what the command reads as typed input. `canAsk` false stands for a run without a
// terminal, in which a stick that does not tell its firmware is refused rather than asked about
// (see the second test).
Result installOn(const fs::path& stick, std::optional<Firmware> firmware, bool dryRun = false,
                 const std::string& answer = "", bool canAsk = false) {
    InstallOptions options;
    options.stick = stick;
    options.firmware = firmware;
    options.dryRun = dryRun;
    options.canAsk = canAsk;
    // The lambda captures `options` by reference, so it must not outlive this call.
    return runCommand(
        [&](auto& in, auto& out, auto& err) { return installCommand(options, in, out, err); },
        answer);
}

// With no firmware, the first test expects every change made by its installs to be undone. Naming
// one firmware leaves another firmware's lines and the module they still use, as the last test
// shows.
Result uninstallFrom(const fs::path& stick, std::optional<Firmware> firmware = std::nullopt,
                     bool dryRun = false) {
    const UninstallOptions options{stick, firmware, dryRun};
    return runCommand(
        [&](auto&, auto& out, auto& err) { return uninstallCommand(options, out, err); });
}

// Status needs only the stick: it reads the stick and reports, and it takes no input.
Result statusOf(const fs::path& stick) {
    StatusOptions options;
    options.stick = stick;
    return runCommand(
        [&](auto&, auto& out, auto& err) { return statusCommand(options, out, err); });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every test compares stick files with the carried module file's bytes. So in a build that carries
// none, every test is skipped rather than failed.
class Install : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp stops the test body from running at all.
    void SetUp() override {
        if (install::carriedModuleFile().empty()) {
            GTEST_SKIP() << "this build carries no module file (no console cross compiler)";
        }
    }
};

// The two lines an ARK-4 list is expected to gain: one turning the plug-in on in games and one in
// the system menu.
const std::string ARK_GAME = "game, ms0:/SEPLUGINS/quernsteadfold.prx, on";
const std::string ARK_VSH = "vsh, ms0:/SEPLUGINS/quernsteadfold.prx, on";
// The older lists name a module path and then 1 for on or 0 for off. The same line goes into both
// game.txt and vsh.txt.
const std::string OLDER = "ms0:/seplugins/quernsteadfold.prx 1";

// Each case builds a fresh stick and runs the whole cycle: dry run, install, install again,
// status, uninstall, uninstall again. Files are compared against `before` after each step.
TEST_F(Install, EachKindOfStickIsInstalledOnceAndUninstalledToWhatItWas) {
    // An active profile and a stored one go on every stick, so uninstall has a stored profile to
    // mention, and profile files must survive each step untouched.
    const Files profiles = {{"PSP/SAVEDATA/GAME/DATA.BIN", "active"},
                            {"PSP/SAVEDATA_1/GAME/DATA.BIN", "stored"}};
    const struct {
        const char* name;
        Files before;
        std::vector<std::string> folders;  // empty ones, beside the files
        // Every case here gives "", which is the stick's root. In the Vita case that root is the
        // folder holding pspemu, not pspemu itself.
        std::string given;                 // the folder given as --stick, below the stick
        std::optional<Firmware> firmware;  // none: as the stick shows
        Files installed;                   // the files that differ once installed
        Files uninstalled;                 // those that differ from `before` afterwards
        std::vector<std::string> said;     // words of the install's report
    } cases[] = {
        {"ARK-4's list with other plug-ins, comments and CRLF",
         {{"SEPLUGINS/PLUGINS.TXT",
           "vsh, ms0:/SEPLUGINS/menu.prx, on\r\n# mine\r\n\r\ngame, ms0:/SEPLUGINS/cheat.prx, off "
           "// later\r\n"},
          {"PSP/SAVEDATA/ARK_01234/ARK.BIN", "ark"}},
         {},
         "",
         std::nullopt,
         {{"SEPLUGINS/PLUGINS.TXT",
           "vsh, ms0:/SEPLUGINS/menu.prx, on\r\n# mine\r\n\r\ngame, ms0:/SEPLUGINS/cheat.prx, off "
           "// later\r\n" +
               ARK_GAME + "\r\n" + ARK_VSH + "\r\n"},
          {"SEPLUGINS/quernsteadfold.prx", MODULE}},
         {},
         {"Installing for ARK-4", "SEPLUGINS/PLUGINS.TXT:5: added \"" + ARK_GAME + "\"",
          "SEPLUGINS/PLUGINS.TXT:6: added \"" + ARK_VSH + "\""}},
        {"ARK-4 told by its folder alone: a new list",
         {{"PSP/SAVEDATA/ARK_01234/ARK.BIN", "ark"}},
         {},
         "",
         std::nullopt,
         {{"SEPLUGINS/PLUGINS.TXT", ARK_GAME + "\r\n" + ARK_VSH + "\r\n"},
          {"SEPLUGINS/quernsteadfold.prx", MODULE}},
         {{"SEPLUGINS/PLUGINS.TXT", ""}},
         {"Installing for ARK-4"}},
        {"ARK-4's list with our line turned off, as the last line without an ending",
         {{"SEPLUGINS/PLUGINS.TXT", "# quern\ngame, ms0:/SEPLUGINS/quernsteadfold.prx, off"},
          {"SEPLUGINS/quernsteadfold.prx", "an old copy"}},
         {},
         "",
         std::nullopt,
         {{"SEPLUGINS/PLUGINS.TXT", "# quern\n" + ARK_GAME + "\n" + ARK_VSH + "\n"},
          {"SEPLUGINS/quernsteadfold.prx", MODULE}},
         {{"SEPLUGINS/PLUGINS.TXT", "# quern\n"}, {"SEPLUGINS/quernsteadfold.prx", GONE}},
         {"SEPLUGINS/PLUGINS.TXT:2: turned on, now \"" + ARK_GAME + "\"",
          "SEPLUGINS/quernsteadfold.prx: replaced by this quern's module file"}},
        {"the older lists, one with LF, one with no line ending (CRLF for it then)",
         {{"seplugins/game.txt", "ms0:/seplugins/cheat.prx 1"},
          {"seplugins/vsh.txt", "ms0:/seplugins/menu.prx 0\n"}},
         {},
         "",
         std::nullopt,
         {{"seplugins/game.txt", "ms0:/seplugins/cheat.prx 1\r\n" + OLDER + "\r\n"},
          {"seplugins/vsh.txt", "ms0:/seplugins/menu.prx 0\n" + OLDER + "\n"},
          {"seplugins/quernsteadfold.prx", MODULE}},
         // The other plug-in's line keeps the ending it got: a line of ours came after it.
         {{"seplugins/game.txt", "ms0:/seplugins/cheat.prx 1\r\n"}},
         {"Installing for the older custom firmwares",
          "seplugins/game.txt:1: ended, so that the next line stands on its own",
          "seplugins/game.txt:2: added \"" + OLDER + "\""}},
        {"the PSP emulator's plug-in folder",
         {{"PSP/PLUGINS/other/plugin.ini", "[options]\nfilename=other.prx\n"}},
         {},
         "",
         std::nullopt,
         {{"PSP/PLUGINS/quernsteadfold/quernsteadfold.prx", MODULE},
          {"PSP/PLUGINS/quernsteadfold/plugin.ini", DESCRIPTION}},
         {},
         {"Installing for the PSP emulator", "PSP/PLUGINS/quernsteadfold/plugin.ini: written"}},
        {"a PS Vita's pspemu folder, given by the folder holding it",
         {{"pspemu/PSP/SAVEDATA/ARK_01234/ARK.BIN", "ark"},
          {"pspemu/SEPLUGINS/PLUGINS.TXT", "vsh, ms0:/SEPLUGINS/menu.prx, on\r\n"},
          {"app/NPXS10000/eboot.bin", "the Vita's own"}},
         {},
         "",
         std::nullopt,
         {{"pspemu/SEPLUGINS/PLUGINS.TXT",
           "vsh, ms0:/SEPLUGINS/menu.prx, on\r\n" + ARK_GAME + "\r\n" + ARK_VSH + "\r\n"},
          {"pspemu/SEPLUGINS/quernsteadfold.prx", MODULE}},
         {},
         {"pspemu/SEPLUGINS/PLUGINS.TXT:2: added"}},
        {"letter case of folders, files and paths kept",
         {{"SePlugins/plugins.txt", "GAME, MS0:/SEPLUGINS/QuernSteadfold.PRX, OFF\n"},
          {"SePlugins/QUERNSTEADFOLD.PRX", "an old copy"},
          {"PSP/SAVEDATA/ark_01234/ARK.BIN", "ark"}},
         {},
         "",
         std::nullopt,
         {{"SePlugins/plugins.txt",
           "GAME, MS0:/SEPLUGINS/QuernSteadfold.PRX, on\n" + ARK_VSH + "\n"},
          {"SePlugins/QUERNSTEADFOLD.PRX", MODULE}},
         {{"SePlugins/plugins.txt", ""}, {"SePlugins/QUERNSTEADFOLD.PRX", GONE}},
         {"SePlugins/plugins.txt:1: turned on"}},
        {"a firmware named on a stick that says two things",
         {{"SEPLUGINS/PLUGINS.TXT", ""}, {"seplugins/vsh.txt", "ms0:/seplugins/menu.prx 1\r\n"}},
         {"PSP/PLUGINS"},
         "",
         Firmware::Pro,
         {{"SEPLUGINS/vsh.txt", "ms0:/seplugins/menu.prx 1\r\n" + OLDER + "\r\n"},
          {"SEPLUGINS/game.txt", OLDER + "\r\n"},
          {"SEPLUGINS/quernsteadfold.prx", MODULE}},
         {{"SEPLUGINS/game.txt", ""}},
         {"Installing for the older custom firmwares"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempStick stick;
        // A case counts as a Vita stick when any of its files lies under pspemu/. The profiles
        // then go under pspemu/ too, beside the PSP files the install must find there.
        const bool vita = std::any_of(c.before.begin(), c.before.end(), [](const auto& file) {
            return file.first.starts_with("pspemu/");
        });
        const std::string base = vita ? "pspemu/" : "";
        for (const auto& [path, content] : profiles) {
            stick.file(base + path, content);
        }
        for (const auto& [path, content] : c.before) {
            stick.file(path, content);
        }
        for (const std::string& folder : c.folders) {
            stick.folder(folder);
        }
        // On a FAT stick SEPLUGINS and seplugins are one folder: here too.
        if (stick.exists("SEPLUGINS") && stick.exists("seplugins") &&
            !fs::equivalent(stick.path("SEPLUGINS"), stick.path("seplugins"))) {
            // On a case-sensitive file system the two folders are distinct, so every entry of
            // seplugins moves into SEPLUGINS. In the "two things" case, seplugins/vsh.txt becomes
            // SEPLUGINS/vsh.txt, the path its expected files use. On a case-insensitive system the
            // folders are equivalent and nothing moves.
            for (const auto& entry : fs::directory_iterator(stick.path("seplugins"))) {
                fs::rename(entry.path(), stick.path("SEPLUGINS") / entry.path().filename());
            }
            // Removing a folder succeeds only once it is empty, which the loop above ensures.
            fs::remove(stick.path("seplugins"));
        }
        // Taken after the merge, so `before` and every expected set describe the stick as the
        // command sees it, not as the case lists it.
        const Files before = filesOf(stick);
        const fs::path given = stick.root() / c.given;

        // The dry run comes first, on the untouched stick. It must succeed, say so, and leave
        // every file as it was, so the real install below still starts from `before`.
        const Result dry = installOn(given, c.firmware, true);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_TRUE(contains(dry.out, "nothing written")) << dry.out;
        EXPECT_EQ(filesOf(stick), before) << "a dry run writes nothing";

        const Result first = installOn(given, c.firmware);
        EXPECT_EQ(first.status, 0) << first.err;
        for (const std::string& words : c.said) {
            EXPECT_TRUE(contains(first.out, words)) << words << "\n" << first.out;
        }
        // Only the paths in `installed` may change. Every other file, such as the profiles or
        // another plug-in's module, must keep its exact bytes.
        Files expected = before;
        for (const auto& [path, content] : c.installed) {
            expected[path] = content;
        }
        EXPECT_EQ(filesOf(stick), expected);

        // A second install on an installed stick must report that nothing changed and leave the
        // files identical to the first result.
        const Result second = installOn(given, c.firmware);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_TRUE(contains(second.out, "already: nothing changed")) << second.out;
        EXPECT_EQ(filesOf(stick), expected);

        const Result status = statusOf(given);
        EXPECT_EQ(status.status, 0) << status.out;
        EXPECT_TRUE(contains(status.out, "this quern's version")) << status.out;

        // With no firmware given, uninstall here undoes whatever the install did, whichever
        // firmware the case named.
        const Result removed = uninstallFrom(given);
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_TRUE(contains(removed.out, "The stored profile SAVEDATA_1 stays on the stick"))
            << removed.out;
        // Expected after uninstall is `before` overlaid with `uninstalled`. GONE erases a path. In
        // the third case the old module copy was replaced and then removed, so it is gone rather
        // than restored, and the list keeps "# quern\n" with its last line now ended.
        expected = before;
        for (const auto& [path, content] : c.uninstalled) {
            if (content == GONE) {
                expected.erase(path);
            } else {
                expected[path] = content;
            }
        }
        EXPECT_EQ(filesOf(stick), expected);
        // The emulator's plug-in folder must go as a whole, not just the files in it.
        EXPECT_FALSE(stick.exists(base + "PSP/PLUGINS/quernsteadfold"));
        // Uninstalling again must change nothing and say so.
        EXPECT_TRUE(contains(uninstallFrom(given).out, "nothing changed"));
    }
}

TEST_F(Install, AFirmwareTheStickDoesNotTellIsAskedForOrRefusedWithoutATerminal) {
    // Without two signs, the stick has only a save folder and shows no firmware. With them, it
    // holds both an ARK-4 folder and the emulator's plug-in folder, and so names two firmwares.
    // Each layout must be refused, asked about, then installed.
    for (const bool twoSigns : {false, true}) {
        TempStick stick;
        stick.saveFolder("SAVEDATA");
        if (twoSigns) {
            stick.folder("PSP/SAVEDATA/ARK_01234");
            stick.folder("PSP/PLUGINS");
        }
        const Files before = filesOf(stick);
        // No firmware and no way to ask: exit status 2, the reason on the error stream, and
        // nothing written.
        const Result refused = installOn(stick.root(), std::nullopt);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(contains(refused.err, "give --firmware ark|pro|emulator. Nothing written."))
            << refused.err;
        EXPECT_TRUE(contains(refused.err, twoSigns ? "signs of ARK-4 (PSP/SAVEDATA/ARK_01234) and "
                                                     "the PSP emulator (PSP/PLUGINS)"
                                                   : "no sign of which firmware"))
            << refused.err;
        EXPECT_EQ(filesOf(stick), before);

        // Asked, but the answer is an empty line. The install gives up with status 1 and writes
        // nothing.
        const Result unanswered = installOn(stick.root(), std::nullopt, false, "\n", true);
        EXPECT_EQ(unanswered.status, 1);
        EXPECT_EQ(filesOf(stick), before);

        // The answer "emulator" wins even over an ARK-4 sign. The question on the error stream
        // lists the choices, and the module lands in the emulator's folder.
        const Result asked = installOn(stick.root(), std::nullopt, false, "emulator\n", true);
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_TRUE(contains(asked.err, "[ark|pro|emulator]")) << asked.err;
        EXPECT_EQ(stick.read("PSP/PLUGINS/quernsteadfold/quernsteadfold.prx"),
                  carried(install::carriedModuleFile()));
    }

    // The command line says the same, with exit status 2.
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    // Through the command line, a run whose input is not a terminal and that gives no --firmware
    // ends with status 2.
    std::vector<const char*> argv = {"quern", "install", "--stick", stick.root().c_str()};
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runCommandLine(static_cast<int>(argv.size()), argv.data(), in, out, err,
                             {.inputIsTerminal = false}),
              2);
    // The same streams are reused, so `err` holds both runs' output. A firmware name outside the
    // three choices is refused with status 2 and quoted back.
    argv = {"quern", "install", "--stick", stick.root().c_str(), "--firmware", "arc"};
    EXPECT_EQ(runCommandLine(static_cast<int>(argv.size()), argv.data(), in, out, err), 2);
    EXPECT_TRUE(contains(err.str(), "'arc' is none of ark|pro|emulator")) << err.str();
}

// ARK-4 starts from its folder in the active save data, and the module does not switch to a
// profile without it: installing for ARK-4 offers to copy it into the profiles that lack it.
TEST_F(Install, AnArkInstallOffersToCopyTheFirmwareFolderIntoEveryProfile) {
    // `copied` says whether the stored profile ends up with the firmware folder. `words` must
    // appear in the install's report.
    struct Case {
        const char* what;
        bool canAsk;
        std::string answer;
        bool copied;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"asked and agreed", true, "y\n", true, "Copied SAVEDATA's ARK_01234 into SAVEDATA_1"},
        {"asked and declined", true, "n\n", false, "Nothing copied; `quern firmware --sync`"},
        {"no terminal: said how", false, "", false, "--sync` copies SAVEDATA's ARK_01234 into"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStick stick;
        // Two profiles, of which only the active one holds ARK_01234, so exactly one profile lacks
        // it.
        stick.saveFolder("SAVEDATA");
        stick.saveFolder("SAVEDATA_1");
        stick.file("PSP/SAVEDATA/ARK_01234/FLASH0.ARK", "ARK-4");
        // With a terminal, the typed answer decides the copy. Without one, nothing is copied and
        // the report names the sync command instead.
        const Result installed = installOn(stick.root(), Firmware::Ark, false, c.answer, c.canAsk);
        EXPECT_EQ(installed.status, 0) << installed.err;
        EXPECT_TRUE(contains(installed.out, c.words)) << installed.out;
        EXPECT_EQ(stick.exists("PSP/SAVEDATA_1/ARK_01234/FLASH0.ARK"), c.copied);
        // Whatever happens to the copy, the plug-in itself is installed.
        EXPECT_TRUE(stick.exists("SEPLUGINS/PLUGINS.TXT")) << "installed in every case";
    }
}

TEST_F(Install, ListsThatCannotBeReadOrWrittenAreRefusedAndTheStickIsLeftAsItWas) {
    // Symbolic links in the cases below point into this second stick. Its snapshot is checked at
    // the end, so refusing a link must also mean writing nothing through it.
    const TempStick outside;
    outside.file("elsewhere/PLUGINS.TXT", "game, ms0:/SEPLUGINS/x.prx, on\n");
    const struct {
        const char* name;
        std::function<void(const TempStick&)> make;
        std::string error;  // after the stick's folder
    } cases[] = {
        {"a folder in the list's place",
         [](const TempStick& stick) { stick.folder("SEPLUGINS/PLUGINS.TXT/inside"); },
         "/SEPLUGINS/PLUGINS.TXT: is a folder, not a plug-in list"},
        {"a FIFO in the list's place",
         [](const TempStick& stick) {
             stick.folder("SEPLUGINS");
             // An ASSERT failure here returns from the lambda only, so the case still runs with
             // whatever was made.
             ASSERT_EQ(::mkfifo(stick.path("SEPLUGINS/PLUGINS.TXT").c_str(), 0644), 0);
         },
         "/SEPLUGINS/PLUGINS.TXT: is a FIFO (named pipe), not a plug-in list"},
        {"a link in the list's place",
         [&](const TempStick& stick) {
             stick.folder("SEPLUGINS");
             // The link points at a real, readable list outside the stick, which must not be read
             // or written.
             fs::create_symlink(outside.path("elsewhere/PLUGINS.TXT"),
                                stick.path("SEPLUGINS/PLUGINS.TXT"));
         },
         "/SEPLUGINS/PLUGINS.TXT: is a symbolic link, which is not followed"},
        {"a link in the folder's place",
         [&](const TempStick& stick) {
             fs::create_symlink(outside.path("elsewhere"), stick.path("SEPLUGINS"));
         },
         "/SEPLUGINS: is a symbolic link, which is not followed"},
        {"two lists differing only in letter case",
         [](const TempStick& stick) {
             stick.file("SEPLUGINS/PLUGINS.TXT", "");
             stick.file("SEPLUGINS/plugins.txt", "");
         },
         " differ only in letter case: the console's FAT cannot hold both"},
        {"a huge list",
         [](const TempStick& stick) {
             // 2 << 20 is 2097152 bytes, or 2 MiB, twice the 1 MiB limit, and the error quotes
             // that exact count.
             stick.file("SEPLUGINS/PLUGINS.TXT", std::string(2 << 20, '#'));
         },
         "/SEPLUGINS/PLUGINS.TXT: 2097152 bytes, more than the 1 MiB a plug-in list may have"},
        {"a list that cannot be read",
         [](const TempStick& stick) {
             // Mode 0 denies every access to anyone but root, so opening the list fails with
             // "Permission denied".
             stick.file("SEPLUGINS/PLUGINS.TXT", "game, ms0:/SEPLUGINS/x.prx, on\n");
             ::chmod(stick.path("SEPLUGINS/PLUGINS.TXT").c_str(), 0);
         },
         "/SEPLUGINS/PLUGINS.TXT: cannot be opened (Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempStick stick;
        stick.saveFolder("SAVEDATA");
        stick.folder("PSP/SAVEDATA/ARK_01234");
        c.make(stick);
        // When SEPLUGINS is a link into the other stick, writing the old module copy would go
        // through the link, so it is written only otherwise.
        if (!fs::is_symlink(stick.path("SEPLUGINS"))) {
            stick.file("SEPLUGINS/quernsteadfold.prx", "an old copy");
        }
        if (std::string(c.name) == "a list that cannot be read" &&
            ::access(stick.path("SEPLUGINS/PLUGINS.TXT").c_str(), R_OK) == 0) {
            continue;  // run by root, whom no permission stops
        }
        const Files before = filesOf(stick);
        const Files outsideBefore = outside.snapshot();
        // Install and uninstall are each refused the same way: status 1, the stick unchanged, and
        // no ".quern-lock" left behind.
        for (const bool install : {true, false}) {
            const Result refused = install ? installOn(stick.root(), Firmware::Ark)
                                           : uninstallFrom(stick.root(), Firmware::Ark);
            EXPECT_EQ(refused.status, 1);
            // `error` follows the stick's root path. The letter-case message starts with its own
            // words, which is why the bare message is also accepted.
            EXPECT_TRUE(contains(refused.err, stick.root().string() + c.error) ||
                        contains(refused.err, c.error))
                << refused.err;
            EXPECT_EQ(filesOf(stick), before);
            EXPECT_FALSE(stick.exists(".quern-lock"));
        }
        // Status meets the same problem, exits with 1, and names it on standard output rather than
        // the error stream.
        const Result status = statusOf(stick.root());
        EXPECT_EQ(status.status, 1);
        EXPECT_TRUE(contains(status.out, c.error)) << status.out;
        EXPECT_EQ(outside.snapshot(), outsideBefore);
    }
}

TEST_F(Install, StatusAndCheckSayWhereThePluginStandsAndWhatIsWrong) {
    // Used to put this build's exact module on the stick, or, with one byte appended, a module of
    // another build.
    const std::string module = carried(install::carriedModuleFile());
    const struct {
        const char* name;
        Files files;
        int status;
        std::vector<std::string> statusSays;
        std::vector<std::string> checkSays;
    } cases[] = {
        {"turned on but no module file",
         {{"SEPLUGINS/PLUGINS.TXT", ARK_GAME + "\r\n"}},
         1,
         {"module file SEPLUGINS/quernsteadfold.prx: missing",
          "in games: on (SEPLUGINS/PLUGINS.TXT:1)", "in the system menu: off"},
         {"SEPLUGINS/PLUGINS.TXT: problem: the plug-in is turned on for ARK-4 but its module "
          "file SEPLUGINS/quernsteadfold.prx is missing"}},
        {"a module file nothing turns on",
         {{"SEPLUGINS/PLUGINS.TXT", "game, ms0:/SEPLUGINS/quernsteadfold.prx, off\r\n"},
          {"SEPLUGINS/quernsteadfold.prx", module}},
         1,
         {"turned off: SEPLUGINS/PLUGINS.TXT:1",
          "SEPLUGINS/quernsteadfold.prx: note: no plug-in list turns this module file on"},
         {"note: the plug-in is not installed for ARK-4 (turned off in SEPLUGINS/PLUGINS.TXT:1)",
          "SEPLUGINS/quernsteadfold.prx: note: no plug-in list turns this module file on"}},
        {"another build",
         {{"seplugins/game.txt", OLDER + "\n"}, {"seplugins/quernsteadfold.prx", module + "x"}},
         0,
         {"another build than this quern's (Quernsteadfold 1.1", "in games: on"},
         {"note: the plug-in is installed for the older custom firmwares: turned on in games "
          "(seplugins/game.txt:1)",
          "seplugins/quernsteadfold.prx: note: the module file is another build"}},
        {"not a module file, a line the firmware cannot read, and twice on",
         {{"SEPLUGINS/PLUGINS.TXT", ARK_GAME + "\ngame ms0:/SEPLUGINS/quernsteadfold.prx on\n" +
                                        "all, ms0:/SEPLUGINS/quernsteadfold.prx, on\n"},
          {"SEPLUGINS/quernsteadfold.prx", "not a module"}},
         1,
         {"SEPLUGINS/PLUGINS.TXT:2: problem: names quernsteadfold.prx but is not a line",
          "SEPLUGINS/PLUGINS.TXT:3: note: turns the plug-in on in games again (line 1",
          "SEPLUGINS/quernsteadfold.prx: problem: not this plug-in's module file"},
         {"SEPLUGINS/PLUGINS.TXT:2: problem: names quernsteadfold.prx but is not a line",
          "SEPLUGINS/quernsteadfold.prx: problem: not this plug-in's module file"}},
        {"the emulator's folder without its description",
         {{"PSP/PLUGINS/quernsteadfold/quernsteadfold.prx", module}},
         1,
         {"PSP/PLUGINS/quernsteadfold/plugin.ini: problem: missing beside the module file"},
         {"PSP/PLUGINS/quernsteadfold/plugin.ini: problem: missing beside the module file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempStick stick;
        // Each stick gets a named active save folder, so status and check have a profile to read.
        stick.saveFolder("SAVEDATA", "name=Main\n");
        for (const auto& [path, content] : c.files) {
            stick.file(path, content);
        }
        const Result status = statusOf(stick.root());
        // Status exits 0 only in the "another build" case, where the plug-in is on and its module
        // loads. Any problem, or a module nothing turns on, gives 1.
        EXPECT_EQ(status.status, c.status) << status.out;
        for (const std::string& words : c.statusSays) {
            EXPECT_TRUE(contains(status.out, words)) << words << "\n" << status.out;
        }
        std::string checked;
        // Findings are formatted one per line into one text, so each expected phrase can be
        // searched across all of them.
        for (const check::Finding& finding : check::checkStick(stick.root())) {
            checked += check::format(finding) + "\n";
        }
        for (const std::string& words : c.checkSays) {
            EXPECT_TRUE(contains(checked, words)) << words << "\n" << checked;
        }
    }
    // A stick of no firmware: check says nothing of plug-ins, status that there is nothing.
    TempStick plain;
    plain.saveFolder("SAVEDATA", "name=Main\n");
    for (const check::Finding& finding : check::checkStick(plain.root())) {
        EXPECT_FALSE(contains(finding.message, "plug-in")) << check::format(finding);
    }
    EXPECT_EQ(statusOf(plain.root()).status, 1);

    // A stick whose PSP folder the console's FAT could not hold: check still checks the rest.
    plain.file("psp/other", "");
    std::string checked;
    for (const check::Finding& finding : check::checkStick(plain.root())) {
        checked += check::format(finding) + "\n";
    }
    EXPECT_TRUE(contains(checked, "differ only in letter case")) << checked;
    EXPECT_EQ(statusOf(plain.root()).status, 2);
}

TEST_F(Install, AModuleFileGivenMustBeThisPluginsAndUninstallLeavesWhatIsNotOurs) {
    TempStick stick;
    stick.saveFolder("SAVEDATA");
    stick.folder("PSP/SAVEDATA/ARK_01234");
    stick.file("not-a-module.prx", "plain text");
    InstallOptions options;
    options.stick = stick.root();
    options.firmware = Firmware::Ark;
    // A module file given explicitly is checked before anything is written. Plain text is refused
    // with status 1, and SEPLUGINS is never created.
    options.module = stick.path("not-a-module.prx");
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(installCommand(options, in, out, err), 1);
    EXPECT_TRUE(contains(err.str(), "not-a-module.prx: not a module file the console can load"))
        << err.str();
    EXPECT_FALSE(stick.exists("SEPLUGINS"));

    // A file of another kind under our name, and an edited plugin.ini, stay.
    stick.file("SEPLUGINS/quernsteadfold.prx", "someone else's");
    stick.file("SEPLUGINS/PLUGINS.TXT", ARK_GAME + "\r\n");
    stick.file("PSP/PLUGINS/quernsteadfold/plugin.ini", "[options]\nfilename=quernsteadfold.prx\n");
    const Result removed = uninstallFrom(stick.root());
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(contains(removed.out,
                         "SEPLUGINS/quernsteadfold.prx: not this plug-in's module "
                         "file (not a module file), so it is left as it is"))
        << removed.out;
    EXPECT_TRUE(contains(removed.out, "plugin.ini: differs from the one quern writes"))
        << removed.out;
    EXPECT_EQ(stick.read("SEPLUGINS/PLUGINS.TXT"), "");
    EXPECT_EQ(stick.read("SEPLUGINS/quernsteadfold.prx"), "someone else's");
    EXPECT_TRUE(stick.exists("PSP/PLUGINS/quernsteadfold/plugin.ini"));

    // Uninstalling from one firmware keeps the module file another firmware's list still uses.
    const Result ark = installOn(stick.root(), Firmware::Ark);
    ASSERT_EQ(ark.status, 0) << ark.err;
    ASSERT_EQ(installOn(stick.root(), Firmware::Pro).status, 0);
    // Removing only ARK-4 empties PLUGINS.TXT. The module stays because both older lists still
    // turn it on, and the report names them.
    const Result onlyArk = uninstallFrom(stick.root(), Firmware::Ark);
    EXPECT_TRUE(contains(onlyArk.out,
                         "still turned on by SEPLUGINS/game.txt and "
                         "SEPLUGINS/vsh.txt, so it stays"))
        << onlyArk.out;
    EXPECT_EQ(stick.read("SEPLUGINS/quernsteadfold.prx"), carried(install::carriedModuleFile()));
    EXPECT_EQ(stick.read("SEPLUGINS/PLUGINS.TXT"), "");
}

}  // namespace
