// The demo Memory Stick: profiles the module lists, with settings and pictures it reads.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "module_types.h"
#include "run/demo_stick.h"

namespace {

namespace fs = std::filesystem;

// This reads the whole file as bytes. A missing file gives an empty string, so the DATA.BIN check
// fails for a missing file as well.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(DemoStick, HoldsTheActiveProfileAndThreeStoredOnesEachWithSettingsAndPicture) {
    const quern::TemporaryFolder folder("quern-demo-test-");
    quern::writeDemoStick(folder.path());
    const auto profiles = quern::demoProfiles();
    ASSERT_GE(profiles.size(), 4u);
    EXPECT_EQ(profiles[0].folder, "SAVEDATA");

    std::set<std::string> names;
    std::set<std::vector<uint32_t>> pictures;
    bool pressMode = false;
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile.folder);
        // Every profile but the first is stored: its folder starts with SAVEDATA and has more
        // characters after it.
        if (&profile != &profiles[0]) {
            EXPECT_GT(profile.folder.size(), 8u)
                << "a stored profile's name is longer than SAVEDATA";
            EXPECT_EQ(profile.folder.rfind("SAVEDATA", 0), 0u);
        }
        const fs::path settingsFolder = folder.path() / "PSP" / profile.folder / "XELQ20110315";
        const std::string settings = readFile(settingsFolder / "profile.infos");
        EXPECT_EQ(settings, profile.settings);
        EXPECT_NE(settings.find("name=" + profile.name + "\n"), std::string::npos);
        pressMode = pressMode || settings.find("ctrl-switch=true\n") != std::string::npos;

        const std::string bmp = readFile(settingsFolder / "profile.bmp");
        // 4854 is a 54-byte header plus 40 rows of 40 x 3 = 120 bytes. 120 is already a multiple
        // of 4, so rows need no padding, and 54 + 4800 = 4854.
        EXPECT_EQ(bmp.size(), 4854u) << "40 x 40, 24 bits, rows bottom first";
        EXPECT_EQ(quern::readImage(settingsFolder / "profile.bmp").pixels, profile.picture.pixels);
        EXPECT_EQ(profile.picture.width, PICTURE_SIZE);
        // More than 8 distinct colours is taken as a drawn picture.
        EXPECT_GT(
            std::set<uint32_t>(profile.picture.pixels.begin(), profile.picture.pixels.end()).size(),
            8u)
            << "a drawn picture, not a plain square";
        names.insert(profile.name);
        pictures.insert(profile.picture.pixels);
        EXPECT_FALSE(
            readFile(folder.path() / "PSP" / profile.folder / "QRNS00001" / "DATA.BIN").empty());
    }
    // The sets drop duplicates, so equal sizes mean no two profiles share a name or a picture.
    EXPECT_EQ(names.size(), profiles.size());
    EXPECT_EQ(pictures.size(), profiles.size()) << "every profile has its own picture";
    EXPECT_TRUE(pressMode) << "one profile switches on a second press";
    EXPECT_EQ(profiles[0].settings.find("ctrl-"), std::string::npos)
        << "the demo starts with the default controls, which its script uses";
}

TEST(DemoStick, ATemporaryFolderGoesAwayUnlessKept) {
    fs::path removed;
    fs::path kept;
    {
        // "a" holds a file, so the folder's contents must be removed as well as the folder. keep()
        // on "b" leaves it in place after its destructor.
        quern::TemporaryFolder a("quern-temp-test-");
        quern::TemporaryFolder b("quern-temp-test-");
        std::ofstream(a.path() / "f") << "x";
        b.keep();
        removed = a.path();
        kept = b.path();
        EXPECT_NE(removed, kept);
    }
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_TRUE(fs::exists(kept));
    // A kept folder is left to its owner, so the test removes it by hand.
    fs::remove_all(kept);
}

}  // namespace
