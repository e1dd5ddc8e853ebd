// quern copy-save: one game's saves copied (never moved) from one profile into another; a save the
// target holds is replaced only when asked, and then kept in an archive first.
#include <gtest/gtest.h>

#include <sstream>

#include "companion/backup/backup.h"
#include "companion/copy_save/copy_save_command.h"
#include "save_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace quern;
using testing_support::saveOfGame;
using testing_support::TempStick;
using testing_support::treeOf;

struct CopyCase {
    const char* what;
    // from and to may be a listed name, a folder name or a number, as the cases use "Ben",
    // "SAVEDATA_1", "2" and "0".
    std::vector<std::string> args;  // save, from, to, and "--replace"
    int status;
    // Searched for in output and error joined, since run returns both as one string.
    const char* said;                 // in the output (0) or the error stream
    // Each listed save folder must, after the run, be identical in SAVEDATA_2 and SAVEDATA_1.
    std::vector<std::string> copied;  // save folders that now match Ben's in Moss
    bool backedUp = false;            // Moss's former copy kept in QUERN_BACKUPS
};

class CopySaveTest : public ::testing::Test {
  protected:
    // Ben holds two saves of game ULUS10041 and one of ULUS10042. Moss holds ulus10041data01 in
    // lower case, which has the same name as Ben's ULUS10041DATA01 in a case-insensitive file
    // system.
    void SetUp() override {
        stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos", "name=Main\n");
        stick.file("PSP/SAVEDATA_1/XELQ20110315/profile.infos", "name=Ben\n");
        saveOfGame(stick, "SAVEDATA_1", "ULUS10041DATA00", "Daxter", 20000, 1);
        saveOfGame(stick, "SAVEDATA_1", "ULUS10041DATA01", "Daxter", 30000, 2);
        saveOfGame(stick, "SAVEDATA_1", "ULUS10042SAVE", "Not Daxter", 100, 3);
        stick.file("PSP/SAVEDATA_2/XELQ20110315/profile.infos", "name=Moss\n");
        saveOfGame(stick, "SAVEDATA_2", "ulus10041data01", "Daxter", 10, 4);
    }

    // replace is set only by an exact fourth argument "--replace"; the two streams are joined so a
    // case's text may be in either.
    std::pair<int, std::string> run(const std::vector<std::string>& args) {
        CopySaveOptions options;
        options.stick = stick.root();
        options.save = args[0];
        options.from = args[1];
        options.to = args[2];
        options.replace = args.size() > 3 && args[3] == "--replace";
        options.program = "quern test";
        std::ostringstream out;
        std::ostringstream err;
        const int status = copySaveCommand(options, out, err);
        return {status, out.str() + err.str()};
    }

    TempStick stick;
};

TEST_F(CopySaveTest, CopiesWhatItIsAskedAndReplacesOnlyWhenToldKeepingTheFormerCopy) {
    // Save names match in any letter case, and a game ID names each of that game's saves. The
    // second case stops with status 1 because Moss already holds one of them. The third replaces
    // it, so both ULUS10041 folders match Ben's and the former copy is kept. Status 2 marks a bad
    // argument, 1 a refusal.
    const std::vector<CopyCase> cases = {
        {"a save folder, in another letter case",
         {"ulus10041data00", "Ben", "Moss"},
         0,
         "  ULUS10041DATA00: 3 files, ",
         {"ULUS10041DATA00"}},
        {"a game's ID names each of its saves, and the target holds one",
         {"ULUS10041", "Ben", "Moss"},
         1,
         "PSP/SAVEDATA_2 (Moss) holds ulus10041data01 already; --replace replaces it",
         {}},
        {"replaced when asked, the former copy kept",
         {"ULUS10041", "SAVEDATA_1", "2", "--replace"},
         0,
         "KB, replacing its ulus10041data01",
         {"ULUS10041DATA00", "ULUS10041DATA01"},
         true},
        {"into the active save data", {"ULUS10042SAVE", "Ben", "0"}, 0, "new there", {}},
        {"the same profile twice", {"ULUS10041", "Ben", "SAVEDATA_1"}, 2, "the same profile", {}},
        {"a save the profile lacks",
         {"NPJH50505", "Ben", "Moss"},
         2,
         "PSP/SAVEDATA_1 (Ben) holds no save folder of the game NPJH50505",
         {}},
        {"a folder that is no save's",
         {"GAME0001", "Ben", "Moss"},
         2,
         "holds no save folder called GAME0001",
         {}},
        {"the settings folder",
         {"XELQ20110315", "Ben", "Moss"},
         2,
         "the profile's own settings folder",
         {}},
        {"a profile nobody has", {"ULUS10041", "Ben", "Nobody"}, 1, "no listed profile", {}},
    };
    for (const CopyCase& copy : cases) {
        SCOPED_TRACE(copy.what);
        // Cases change the stick, so each starts from a rebuilt one: PSP and QUERN_BACKUPS are
        // removed and SetUp runs again.
        fs::remove_all(stick.path("PSP"));
        fs::remove_all(stick.path("QUERN_BACKUPS"));
        SetUp();
        const auto ben = treeOf(stick.path("PSP/SAVEDATA_1"));
        const auto moss = treeOf(stick.path("PSP/SAVEDATA_2"));
        const auto before = stick.snapshot();

        const auto [status, said] = run(copy.args);
        EXPECT_EQ(status, copy.status) << said;
        EXPECT_NE(said.find(copy.said), std::string::npos) << said;
        // In every case, the source profile is unchanged.
        EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_1")), ben) << "copied, never moved";
        for (const std::string& save : copy.copied) {
            EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_2/" + save)),
                      treeOf(stick.path("PSP/SAVEDATA_1/" + save)));
        }
        // A failed copy changes nothing. A copy that did not replace must leave Moss's own
        // lower-case folder in place.
        if (copy.status != 0) {
            EXPECT_EQ(stick.snapshot(), before) << "nothing changed";
        } else if (copy.copied.size() < 2) {
            EXPECT_TRUE(fs::exists(stick.path("PSP/SAVEDATA_2/ulus10041data01")));
        }
        // QUERN_BACKUPS appears only when a save was replaced.
        EXPECT_EQ(fs::exists(stick.path("QUERN_BACKUPS")), copy.backedUp);
        if (copy.backedUp) {
            // The former copy is whole in the archive the output names, and only it.
            const auto kept = fs::directory_iterator(stick.path("QUERN_BACKUPS"))->path();
            EXPECT_NE(said.find("Kept PSP/SAVEDATA_2 (Moss)'s former copies in " + kept.string()),
                      std::string::npos)
                << said;
            TempStick other;
            // The other stick needs only an active save data folder. The archive's profile then
            // restores into SAVEDATA_0.
            other.file("PSP/SAVEDATA/x", "");
            const companion::backup::ArchiveFile archive(kept);
            companion::backup::restoreArchive(other.root(), archive);
            // The archive holds only Moss's former ulus10041data01 with its three files, byte for
            // byte as they were before the replace.
            EXPECT_EQ(treeOf(other.path("PSP/SAVEDATA_0")),
                      (std::map<std::string, std::string>{
                          {"ulus10041data01", "/"},
                          {"ulus10041data01/DATA.BIN", moss.at("ulus10041data01/DATA.BIN")},
                          {"ulus10041data01/ICON0.PNG", moss.at("ulus10041data01/ICON0.PNG")},
                          {"ulus10041data01/PARAM.SFO", moss.at("ulus10041data01/PARAM.SFO")}}));
            // Exactly one entry, the archive; no copy of the replaced save is left beside it.
            EXPECT_EQ(std::count_if(fs::directory_iterator(stick.path("QUERN_BACKUPS")), {},
                                    [](const auto&) { return true; }),
                      1)
                << "the former copy itself is gone once replaced";
        }
    }
}

TEST_F(CopySaveTest, ALinkInTheSaveStopsTheCopyAndLeavesNothingHalfCopied) {
    // A link inside the save must stop the copy before anything reaches Moss, temporary folders
    // included.
    fs::create_symlink("/etc/passwd", stick.path("PSP/SAVEDATA_1/ULUS10041DATA00/LINK"));
    const auto folders = treeOf(stick.path("PSP/SAVEDATA_2"));
    const auto [status, said] = run({"ULUS10041DATA00", "Ben", "Moss"});
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("ULUS10041DATA00/LINK: a symbolic link"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing was copied"), std::string::npos) << said;
    EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_2")), folders) << "no temporary folder either";
}

}  // namespace
