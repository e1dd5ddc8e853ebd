// quern backup, restore and verify: a round trip gives the profile back folder for folder and
// byte for byte, beside what was there; an archive is untrusted input, and each hostile one is
// refused with its reason and nothing left on the stick.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "command_runs.h"
#include "companion/backup/backup_commands.h"
#include "save_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace quern;
using testing_support::fileText;
using testing_support::noise;
using testing_support::saveOfGame;
using testing_support::TempStick;
using testing_support::treeOf;

using Ran = testing_support::CommandResult;
using testing_support::runCommand;

// Builds BackupOptions for either one profile or every profile. `all` is set from whether a target
// was given, so this helper can never ask for both at once.
Ran backup(const fs::path& stick, std::optional<std::string> target, const fs::path& output,
           bool force = false) {
    BackupOptions options{stick, std::move(target), false, output, force, false, "quern test"};
    options.all = !options.target;
    // runCommand passes three streams, and the first is unused here. The exit status and the text
    // written to each stream come back together in one Ran.
    return runCommand(
        [&](auto&, auto& out, auto& err) { return backupCommand(options, out, err); });
}

// Restores `archive` onto the stick. `as` gives the restored profile a new name; left empty, the
// archive's own name is kept.
Ran restore(const fs::path& archive, const fs::path& stick,
            std::optional<std::string> as = std::nullopt) {
    const RestoreOptions options{archive, stick, std::move(as), false, {}};
    return runCommand(
        [&](auto&, auto& out, auto& err) { return restoreCommand(options, out, err); });
}

// Checks an archive on its own: no stick is named, so verify reads only the archive.
Ran verify(const fs::path& archive) {
    return runCommand([&](auto&, auto& out, auto& err) {
        return verifyCommand({archive, false}, out, err);
    });
}

// Gives a file's modification time in whole seconds from stat. Equality here means equal to the
// second, which is what the round trip compares.
time_t modified(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mtime;
}

// A stick with the active save data and two stored profiles, each with saves of games whose
// titles are in UTF-8 (Latin with accents, Japanese), an empty file and an empty folder.
class BackupTest : public ::testing::Test {
  protected:
    // Sets up the active save data at SAVEDATA and two stored profiles. Each profile's
    // XELQ20110315 folder holds a profile.infos with a name= line, which is what the commands list
    // the profile by.
    void SetUp() override {
        stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos", "name=Main\n");
        saveOfGame(stick, "SAVEDATA", "ULUS10041DATA00", "Daxter", 40000, 1);
        // This name line is not plain ASCII, yet the outputs below expect it shown as Chloé, so
        // the name passes through a conversion before printing.
        stick.file("PSP/SAVEDATA_1/XELQ20110315/profile.infos", "name=Chlo\x82\n");
        saveOfGame(stick, "SAVEDATA_1", "ULUS10041DATA00", "Daxter", 300000, 2);
        saveOfGame(stick, "SAVEDATA_1", "NPJH50505SAVE01", "ゼルダの伝説 Crème", 70000, 3);
        // An empty file, a subfolder with an accented file name, and an empty save folder test
        // that the archive keeps what has no bytes and what is not ASCII.
        stick.file("PSP/SAVEDATA_1/NPJH50505SAVE01/EMPTY.DAT", "");
        stick.file("PSP/SAVEDATA_1/NPJH50505SAVE01/Sous-dossier/Été.BIN", noise(5000, 4));
        stick.folder("PSP/SAVEDATA_1/EMPTYSAVE");
        stick.file("PSP/SAVEDATA_2/XELQ20110315/profile.infos", "name=Tide\n");
        saveOfGame(stick, "SAVEDATA_2", "UCES00001SAVE", "Racer", 1000, 5);
    }

    TempStick stick;
    // Archives go to a second TempStick so that writing them never shows up in the stick's
    // snapshots.
    TempStick files;  // archives, away from the stick
};

TEST_F(BackupTest, ARoundTripGivesEachProfileBackByteForByteBesideWhatWasThere) {
    // SAVEDATA_1 holds 9 files: profile.infos, three from each saveOfGame call (DATA.BIN,
    // ICON0.PNG, PARAM.SFO), EMPTY.DAT and Été.BIN. Folders are not counted.
    const Ran made = backup(stick.root(), "SAVEDATA_1", files.path("chloe.zip"));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("Backed up 1 profile into " + files.path("chloe.zip").string()),
              std::string::npos)
        << made.out;
    EXPECT_NE(made.out.find("  SAVEDATA_1 (Chloé): 9 files"), std::string::npos) << made.out;
    // The snapshot is taken after the backup so the restore alone is measured against it.
    const auto before = stick.snapshot();

    const Ran checked = verify(files.path("chloe.zip"));
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find(": whole. 1 profile, 9 files"), std::string::npos) << checked.out;

    // With SAVEDATA_1 and SAVEDATA_2 taken, the first free stored folder is SAVEDATA_0, and the
    // restore lands there.
    const Ran restored = restore(files.path("chloe.zip"), stick.root());
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("  SAVEDATA_1 (Chloé) -> PSP/SAVEDATA_0 (Chloé): 9 files"),
              std::string::npos)
        << restored.out;
    // treeOf maps each relative path to its bytes and marks a folder with "/". Equal trees
    // therefore also mean the same empty folders.
    EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_0")), treeOf(stick.path("PSP/SAVEDATA_1")))
        << "folder for folder, byte for byte, the empty ones too";
    // The restored profile keeps the name Chloé, which SAVEDATA_1 also has, so the output suggests
    // a rename command for the new folder.
    EXPECT_NE(restored.out.find("Note: SAVEDATA_1 has the same name, and the overlay shows the "
                                "two alike: `quern edit --stick STICK SAVEDATA_0 --name NAME`"),
              std::string::npos)
        << restored.out;
    EXPECT_TRUE(fs::is_directory(stick.path("PSP/SAVEDATA_0/EMPTYSAVE")));
    // DATA.BIN's time must come through the archive unchanged, compared at the one-second
    // precision of modified().
    EXPECT_EQ(modified(stick.path("PSP/SAVEDATA_0/ULUS10041DATA00/DATA.BIN")),
              modified(stick.path("PSP/SAVEDATA_1/ULUS10041DATA00/DATA.BIN")))
        << "to the second, as a ZIP keeps it";
    // Removing the new folder's paths from the later snapshot leaves exactly what was there
    // before, if the restore touched nothing else.
    auto after = stick.snapshot();
    std::erase_if(after,
                  [](const auto& file) { return file.first.starts_with("PSP/SAVEDATA_0/"); });
    EXPECT_EQ(after, before) << "nothing else on the stick changed";
    // The lock file a command holds on the stick must be gone once it returns.
    EXPECT_FALSE(stick.exists(".quern-lock"));

    // Everything at once, the active save data included; each comes back as a stored profile.
    ASSERT_EQ(backup(stick.root(), std::nullopt, files.path("all.zip")).status, 0);
    // The stick now has SAVEDATA, SAVEDATA_0, SAVEDATA_1 and SAVEDATA_2, so four profiles are
    // archived. They come back in that order into the next free folders, 3 to 6, as the
    // comparisons below pair them.
    const Ran all = restore(files.path("all.zip"), stick.root());
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("Restored 4 profiles"), std::string::npos) << all.out;
    EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_3")), treeOf(stick.path("PSP/SAVEDATA")));
    EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_4")), treeOf(stick.path("PSP/SAVEDATA_0")));
    EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_5")), treeOf(stick.path("PSP/SAVEDATA_1")));
    EXPECT_EQ(treeOf(stick.path("PSP/SAVEDATA_6")), treeOf(stick.path("PSP/SAVEDATA_2")));
}

TEST_F(BackupTest, RestoreAsANewNameChangesOnlyTheNameLine) {
    ASSERT_EQ(backup(stick.root(), "Tide", files.path("tide.zip")).status, 0);
    // The profile is picked by its listed name, Tide, rather than its folder, and is restored
    // under a new name.
    const Ran restored = restore(files.path("tide.zip"), stick.root(), "Tide été");
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("SAVEDATA_2 (Tide) -> PSP/SAVEDATA_0 (Tide été): 4 files"),
              std::string::npos)
        << restored.out;
    // The name line is compared as raw bytes; they are not the UTF-8 text passed as the new name.
    EXPECT_EQ(stick.read("PSP/SAVEDATA_0/XELQ20110315/profile.infos"), "name=Tide \x82t\x82\n");
    // The names differ now, so there is no same-name note.
    EXPECT_EQ(restored.out.find("same name"), std::string::npos) << restored.out;
    auto copy = treeOf(stick.path("PSP/SAVEDATA_0"));
    auto original = treeOf(stick.path("PSP/SAVEDATA_2"));
    // Apart from the name line, the copy must match the original exactly.
    copy.erase("XELQ20110315/profile.infos");
    original.erase("XELQ20110315/profile.infos");
    EXPECT_EQ(copy, original);

    // A name the overlay cannot show is refused before anything is made.
    const auto before = stick.snapshot();
    // "Sixteen glyphs!!" is 16 characters, one more than the overlay's 15. It is refused with
    // status 2, the code these tests expect for a bad argument, and the snapshot proves no folder
    // was started.
    const Ran refused = restore(files.path("tide.zip"), stick.root(), "Sixteen glyphs!!");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("the overlay shows at most 15"), std::string::npos) << refused.err;
    EXPECT_EQ(stick.snapshot(), before);
}

TEST_F(BackupTest, ABackupIsRefusedWholeAndLeavesNoFileOrNothingIsReplacedUnasked) {
    // What a stick may hold but a backup never follows.
    fs::create_symlink("/etc", stick.path("PSP/SAVEDATA_2/UCES00001SAVE/LINK"));
    const Ran linked = backup(stick.root(), "Tide", files.path("tide.zip"));
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.err.find("UCES00001SAVE/LINK: a symbolic link"), std::string::npos)
        << linked.err;
    // Neither the archive nor any temporary file for it may be left beside where it would have
    // gone.
    EXPECT_TRUE(fs::is_empty(files.root())) << "no archive, no temporary file";
    fs::remove(stick.path("PSP/SAVEDATA_2/UCES00001SAVE/LINK"));
    // A FIFO is refused the same way. mkfifo must succeed, or the case would test nothing.
    ASSERT_EQ(::mkfifo(stick.path("PSP/SAVEDATA_2/UCES00001SAVE/PIPE").c_str(), 0644), 0);
    const Ran piped = backup(stick.root(), "Tide", files.path("tide.zip"));
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("a FIFO"), std::string::npos) << piped.err;
    EXPECT_TRUE(fs::is_empty(files.root()));
    fs::remove(stick.path("PSP/SAVEDATA_2/UCES00001SAVE/PIPE"));

    // A file already at the output path is kept byte for byte unless force is set. With force, it
    // is replaced by an archive that verifies.
    files.file("tide.zip", "a file of the person's");
    const Ran kept = backup(stick.root(), "Tide", files.path("tide.zip"));
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("exists already; --force replaces it"), std::string::npos) << kept.err;
    EXPECT_EQ(files.read("tide.zip"), "a file of the person's");
    EXPECT_EQ(backup(stick.root(), "Tide", files.path("tide.zip"), true).status, 0);
    EXPECT_EQ(verify(files.path("tide.zip")).status, 0);

    const Ran unknown = backup(stick.root(), "Nobody", files.path("n.zip"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no listed profile is called Nobody"), std::string::npos);
    // This calls backupCommand directly, because the helper derives all from the target and so
    // cannot ask for a profile and all together.
    BackupOptions both{stick.root(), "Tide", true, files.path("b.zip"), false, false, ""};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(backupCommand(both, out, err), 2) << "a profile and --all";
}

TEST_F(BackupTest, AnInterruptedSwitchStopsEveryOneOfThem) {
    ASSERT_EQ(backup(stick.root(), "Tide", files.path("tide.zip")).status, 0);
    // A .quern-switch file recording a folder and its pending renames marks an unfinished switch.
    // While it exists, restore and backup both refuse, and neither command removes it, as the
    // unchanged snapshot shows.
    stick.file(".quern-switch",
               R"({"folder":"SAVEDATA_2","renames":[{"from":"PSP/SAVEDATA","to":"PSP/SAVEDATA_3"},)"
               R"({"from":"PSP/SAVEDATA_2","to":"PSP/SAVEDATA"}]})");
    const auto before = stick.snapshot();
    const Ran restored = restore(files.path("tide.zip"), stick.root());
    EXPECT_EQ(restored.status, 1);
    EXPECT_NE(restored.err.find("a switch to SAVEDATA_2 was interrupted"), std::string::npos)
        << restored.err;
    EXPECT_NE(restored.err.find("nothing was restored"), std::string::npos) << restored.err;
    // Backup is refused too, with no archive written.
    EXPECT_EQ(backup(stick.root(), "Tide", files.path("again.zip")).status, 1);
    EXPECT_FALSE(fs::exists(files.path("again.zip")));
    EXPECT_EQ(stick.snapshot(), before);
}

// ---- Hostile archives -------------------------------------------------------------------------

std::string sha256(const std::string& bytes) {
    // EVP_MAX_MD_SIZE holds any digest OpenSSL makes. `size` is set to the length actually
    // written, 32 bytes for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    // Each byte becomes two lowercase hex digits, high half first: 0xA7 gives "a7". The 32 bytes
    // make 64 characters, the form the manifest stores.
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 0xF];
    }
    return hex;
}

struct Item {
    enum Kind { File, Folder, Symlink } kind = File;
    std::string name;
    // Holds a file's bytes, a link's target, or nothing for a folder.
    std::string data;  // a link's target for the links
};

// What an archive is made of: its entries (the manifest added last unless left out) and the
// manifest, which starts out true to the entries and is then bent by a case.
struct Plan {
    // Archive names carry the SAVEDATA_1/ prefix. "the game's own bytes" is 20 bytes long, which
    // the manifest's size of 20 matches.
    std::vector<Item> items = {
        {Item::Folder, "SAVEDATA_1/", ""},
        {Item::Folder, "SAVEDATA_1/GAME/", ""},
        {Item::File, "SAVEDATA_1/GAME/DATA.BIN", "the game's own bytes"},
    };
    // Paths in the manifest are relative to the profile folder: "GAME/DATA.BIN" here against
    // "SAVEDATA_1/GAME/DATA.BIN" in the archive.
    nlohmann::json manifest = {{"format", "quern-backup 1"},
                               {"program", "quern test"},
                               {"made", "2026-12-13T11:05:12Z"},
                               {"profiles",
                                {{{"folder", "SAVEDATA_1"},
                                  {"name", "Ben"},
                                  {"active", false},
                                  {"folders", {"GAME"}},
                                  {"files",
                                   {{{"path", "GAME/DATA.BIN"},
                                     {"size", 20},
                                     {"sha256", sha256("the game's own bytes")}}}}}}}};
    bool withManifest = true;

    // Returns a reference into the first profile's file list, so a case can change a size or a
    // checksum in place.
    nlohmann::json& files() { return manifest["profiles"][0]["files"]; }
    // Adds the entry and its manifest line together with the right size and digest. A case built
    // with it then fails only for the one thing it bends, such as the name.
    void addFile(const std::string& inside, const std::string& data) {
        items.push_back({Item::File, "SAVEDATA_1/" + inside, data});
        files().push_back({{"path", inside}, {"size", data.size()}, {"sha256", sha256(data)}});
    }
};

// Entries are stored uncompressed, so each file's bytes appear verbatim in the archive. The
// damaged-data case relies on that to find and change them.
void writeZip(const fs::path& path, const Plan& plan) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_zip_set_compression_store(zip);
    // ASSERT_EQ in a void function returns from it on failure; the test is then marked failed.
    ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
    // Copies the items so the manifest can be appended last without changing the plan.
    std::vector<Item> items = plan.items;
    if (plan.withManifest) {
        items.push_back({Item::File, "quern-backup.json", plan.manifest.dump()});
    }
    for (const Item& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, 0644);
        switch (item.kind) {
            case Item::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A regular file's size goes in the header before its data is written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case Item::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Item::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.data.c_str());
                break;
        }
        ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
        if (item.kind == Item::File) {
            // Only files carry data; a folder or link entry has none.
            archive_write_data(zip, item.data.data(), item.data.size());
        }
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(zip), ARCHIVE_OK);
    archive_write_free(zip);
}

// Gives the entry `name` the Unix file type `type` in the archive's central directory, which is
// where a ZIP keeps it: how a device or a FIFO comes into a ZIP.
void setEntryType(const fs::path& path, const std::string& name, mode_t type) {
    // A ZIP records an entry's Unix type only in its central directory entry, so only those
    // headers are scanned and rewritten.
    std::string bytes = fileText(path);
    // The 4-byte signature of a central directory header. Each match is checked against the wanted
    // name, and the search resumes 4 bytes past it.
    const std::string header("PK\x01\x02", 4);
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 4)) {
        // Reads a little-endian 16-bit field at `offset` from the header found at `at`.
        const auto u16 = [&](size_t offset) {
            return static_cast<uint8_t>(bytes[at + offset]) |
                   static_cast<uint8_t>(bytes[at + offset + 1]) << 8;
        };
        // The file name starts at offset 46 of the header, with its length at offset 28.
        if (bytes.compare(at + 46, u16(28), name) == 0) {
            // Byte 5 is the high byte of "version made by"; the value 3 makes readers take the
            // external attributes as a Unix mode.
            bytes[at + 5] = 3;  // made by Unix: the upper half of the attributes is the mode
            // The external attributes, at offset 38, hold the mode in their upper 16 bits: S_IFCHR
            // | 0644 shifted left by 16, written low byte first.
            const uint32_t attributes = static_cast<uint32_t>(type | 0644) << 16;
            for (int i = 0; i < 4; ++i) {
                bytes[at + 38 + i] = static_cast<char>(attributes >> (8 * i) & 0xFF);
            }
            std::ofstream(path, std::ios::binary) << bytes;
            return;
        }
    }
    // Reached only when no central directory entry has the name.
    FAIL() << name << " is not in " << path;
}

struct HostileCase {
    const char* what;
    std::function<void(Plan&)> bend;
    const char* reason;
    std::function<void(const fs::path&)> after = {};  // a change to the written archive
};

TEST(HostileArchives, EachIsRefusedWithItsReasonAndLeavesNothingOnTheStick) {
    // 256 bytes, one more than a FAT name may hold.
    const std::string longName(256, 'A');
    // Each case bends a valid plan in one way. The "twins" case repeats DATA.BIN's bytes so the
    // checksum is right and only the letter case clashes. The 5'000'000'000 size exceeds FAT32's
    // limit of 4 GiB less one byte. Erasing items[2] leaves the folders but drops DATA.BIN.
    const std::vector<HostileCase> cases = {
        {"an absolute path", [](Plan& p) { p.items[2].name = "/SAVEDATA_1/GAME/DATA.BIN"; },
         "an absolute path"},
        {"a way out", [](Plan& p) { p.items[2].name = "SAVEDATA_1/GAME/../../../x"; },
         "\"..\" in its path"},
        {"a symbolic link",
         [](Plan& p) {
             // The link points outside the profile; being a link is itself the refusal, wherever
             // it points.
             p.items.push_back({Item::Symlink, "SAVEDATA_1/GAME/LINK", "/etc"});
         },
         "a symbolic link; a backup holds only files and folders"},
        {"a device", [](Plan& p) { p.addFile("GAME/DEV", ""); }, "a character device",
         [](const fs::path& zip) { setEntryType(zip, "SAVEDATA_1/GAME/DEV", S_IFCHR); }},
        {"a character FAT refuses", [](Plan& p) { p.addFile("GAME/A:B", "x"); },
         "the character : in a name, which FAT refuses"},
        {"a control character", [](Plan& p) { p.addFile("GAME/A\x1B[2J", "x"); },
         "a control character"},
        {"a name too long for FAT", [&](Plan& p) { p.addFile("GAME/" + longName, "x"); },
         "a name of 256 bytes; FAT holds at most 255"},
        {"twins in letter case",
         [](Plan& p) { p.addFile("GAME/data.bin", "the game's own bytes"); },
         "only in letter case; FAT cannot hold both"},
        {"a name given twice", [](Plan& p) { p.items.push_back(p.items[2]); }, "given twice"},
        {"more bytes than the manifest says", [](Plan& p) { p.files()[0]["size"] = 5; },
         "20 bytes where the manifest says 5"},
        {"a size beyond what FAT holds", [](Plan& p) { p.files()[0]["size"] = 5'000'000'000ull; },
         "more than a FAT file can hold"},
        {"a checksum that differs", [](Plan& p) { p.files()[0]["sha256"] = sha256("other bytes"); },
         "its SHA-256 differs from the manifest's"},
        {"no manifest", [](Plan& p) { p.withManifest = false; },
         "has no quern-backup.json, so it is not a backup made by quern"},
        {"a file the manifest does not name",
         [](Plan& p) {
             // A file inside a profile that the manifest does not list.
             p.items.push_back({Item::File, "SAVEDATA_1/GAME/EXTRA", "x"});
         },
         "not in the manifest"},
        {"a file the archive lacks", [](Plan& p) { p.items.erase(p.items.begin() + 2); },
         "is in the manifest but not in the archive"},
        {"a file outside every profile",
         [](Plan& p) {
             // A file at the top of the archive, outside any profile folder.
             p.items.push_back({Item::File, "autorun.inf", "x"});
         },
         "not in the manifest"},
        {"a manifest that is not JSON", [](Plan& p) { p.manifest = "{"; }, "quern-backup.json: "},
        {"a manifest of another format", [](Plan& p) { p.manifest["format"] = "other 9"; },
         "a manifest of another format"},
        {"a manifest whose folder is a path",
         [](Plan& p) { p.manifest["profiles"][0]["folder"] = "../SAVEDATA_1"; }, "is not one name"},
        {"data damaged after the backup", [](Plan&) {}, "cannot be read",
         [](const fs::path& zip) {
             // The data can be found verbatim because writeZip stores it uncompressed. Changing
             // one letter keeps the size, so only a content check catches it.
             std::string bytes = fileText(zip);
             // The first occurrence is the entry's data; the manifest written after it holds only
             // a digest of these bytes.
             bytes[bytes.find("the game's own bytes")] = 'T';
             std::ofstream(zip, std::ios::binary) << bytes;
         }},
        {"a truncated archive", [](Plan&) {}, "not a ZIP archive",
         [](const fs::path& zip) { fs::resize_file(zip, fs::file_size(zip) / 2); }},
    };
    // Each case gets a fresh stick whose SAVEDATA_1 holds other bytes, so a restore would have had
    // to create a new folder. The checks below show none was left.
    for (const HostileCase& hostile : cases) {
        SCOPED_TRACE(hostile.what);
        TempStick stick;
        stick.file("PSP/SAVEDATA/XELQ20110315/profile.infos", "name=Main\n");
        stick.file("PSP/SAVEDATA_1/GAME/DATA.BIN", "what the stick holds");
        TempStick files;
        Plan plan;
        hostile.bend(plan);
        writeZip(files.path("hostile.zip"), plan);
        if (hostile.after) {
            hostile.after(files.path("hostile.zip"));
        }
        const auto before = stick.snapshot();
        const auto folders = stick.pspFolders();

        const Ran restored = restore(files.path("hostile.zip"), stick.root());
        // status is 1 for a refused archive; restored.out is printed because it may show what was
        // done instead.
        EXPECT_EQ(restored.status, 1) << restored.out;
        EXPECT_NE(restored.err.find(hostile.reason), std::string::npos) << restored.err;
        EXPECT_NE(restored.err.find("nothing was restored"), std::string::npos) << restored.err;
        EXPECT_EQ(stick.snapshot(), before);
        EXPECT_EQ(stick.pspFolders(), folders) << "no temporary folder left either";
        EXPECT_FALSE(stick.exists(".quern-lock"));

        // verify must refuse the same archive for the same reason without a stick.
        const Ran verified = verify(files.path("hostile.zip"));
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.err.find(hostile.reason), std::string::npos) << verified.err;
    }
}

TEST(HostileArchives, WhatIsNotAnArchiveIsNamedForWhatItIs) {
    TempStick files;
    files.file("notes.zip", "plain text, not a ZIP archive");
    // A FIFO and a folder given an archive's name, plus a path that does not exist. Each must be
    // named for what it is rather than failing as a bad ZIP.
    ASSERT_EQ(::mkfifo(files.path("pipe.zip").c_str(), 0644), 0);
    files.folder("folder.zip");
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"notes.zip", "not a ZIP archive"},
             {"pipe.zip", "is a FIFO (named pipe), not a backup archive"},
             {"folder.zip", "is a folder, not a backup archive"},
             {"missing.zip", "no such file"}}) {
        SCOPED_TRACE(name);
        const Ran verified = verify(files.path(name));
        EXPECT_EQ(verified.status, 1);
        // Each message begins with the path and a colon.
        EXPECT_NE(verified.err.find(files.path(name).string() + ": "), std::string::npos);
        EXPECT_NE(verified.err.find(reason), std::string::npos) << verified.err;
    }
}

}  // namespace
