// Every seed of the fuzz targets and every input a fuzzer found a fault with, read by the
// module's settings or picture reader under the rules the fuzzers check. A finding stays here
// after its fix: findings/settings/ holds settings files, findings/bmp/ pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checks.h"
#include "console.h"
#include "temp_stick.h"

namespace {

namespace fs = std::filesystem;

struct InputFile {
    std::string reader;  // "settings", "bmp" or "sfo"
    fs::path path;
};

// googletest finds this overload by argument-dependent lookup and shows only the path when it
// names a failing parameter, instead of dumping the struct's bytes.
void PrintTo(const InputFile& file, std::ostream* out) {
    *out << file.path;
}

// Builds the parameter list: readers in a fixed order, and within each reader the seeds folder
// before the findings folder. A reader folder missing from a root adds nothing, so a reader with
// neither seeds nor findings gets no cases. Every directory entry is taken, whatever its kind.
std::vector<InputFile> inputFiles() {
    std::vector<InputFile> files;
    for (const char* reader : {"settings", "bmp", "sfo"}) {
        for (const fs::path& root : {fs::path(QUERN_SEEDS_DIR), fs::path(QUERN_FINDINGS_DIR)}) {
            if (!fs::is_directory(root / reader)) {
                continue;
            }
            std::vector<fs::path> paths;
            for (const auto& entry : fs::directory_iterator(root / reader)) {
                paths.push_back(entry.path());
            }
            // directory_iterator's order is unspecified, so sorting keeps test order and failure
            // reports the same from run to run.
            std::sort(paths.begin(), paths.end());
            for (const fs::path& path : paths) {
                files.push_back({reader, path});
            }
        }
    }
    return files;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
    // A file that cannot be opened yields an empty vector, because the iterator is at its end at
    // once, and that empty input is still checked.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FuzzInputTest : public ::testing::TestWithParam<InputFile> {
  protected:
    // Declared before console: members are built in declaration order, so the stick and its root
    // exist when the console is constructed from them.
    testing_support::TempStick stick;
    sim::Console console{stick.root()};
};

TEST_P(FuzzInputTest, KeepsEveryRule) {
    const std::vector<uint8_t> input = bytesOf(GetParam().path);
    const std::string& reader = GetParam().reader;
    // Each check returns the broken rule as text, and an empty string when the input keeps every
    // rule.
    const std::string broken = reader == "settings" ? fuzz_checks::checkSettingsFile(console, input)
                               : reader == "bmp"    ? fuzz_checks::checkPictureFile(console, input)
                                                    : fuzz_checks::checkParamSfoFile(input);
    EXPECT_EQ(broken, "") << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Files, FuzzInputTest, ::testing::ValuesIn(inputFiles()),
                         [](const auto& file) {
                             const fs::path& path = file.param.path;
                             // The name joins the reader, the root folder's own name and the
                             // file's stem, so a seed and a finding with the same stem stay apart.
                             // A bmp finding crash-1.bmp under a root named findings becomes
                             // bmp_findings_crash-1, and then bmp_findings_crash_1.
                             std::string name =
                                 file.param.reader + "_" +
                                 path.parent_path().parent_path().filename().string() + "_" +
                                 path.stem().string();
                             // googletest accepts only letters, digits and underscores in
                             // parameter names, so every other character becomes an underscore.
                             // The lambda takes unsigned char, so isalnum never sees a negative
                             // value.
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](unsigned char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
