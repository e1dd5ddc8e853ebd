// The built-in demo: a small Memory Stick with four profiles, each with its own settings and
// picture, and a button script that opens the overlay, steps through the profiles and switches
// twice.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_io.h"

namespace quern {

struct DemoProfile {
    std::string folder;    // under PSP/
    std::string name;      // as its settings file gives it
    std::string settings;  // the content of XELQ20110315/profile.infos
    Image picture;         // 40 x 40, written as XELQ20110315/profile.bmp
};

// The active profile first, then the stored ones in the order the console lists them.
std::vector<DemoProfile> demoProfiles();

// Writes PSP/ with every demo profile's folder, settings, picture and a little game save under
// `root`, which must exist.
void writeDemoStick(const std::filesystem::path& root);

// The demo's button script, in the format of docs/run.md.
extern const std::string_view DEMO_SCRIPT;

}  // namespace quern
