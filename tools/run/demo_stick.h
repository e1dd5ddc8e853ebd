// The built-in demo: a small Memory Stick with four profiles, each with its own settings and
// picture, and a button script that opens the overlay, steps through the profiles and switches
// twice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_io.h"
#include "common/temporary_folder.h"
#include "memory_stick.h"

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

// The stick a run or the live window uses: the person's, or without one the demo stick, made in
// a temporary folder of its own and removed with it unless kept.
class RunStick {
  public:
    explicit RunStick(const std::optional<std::filesystem::path>& personal);

    const std::filesystem::path& root() const { return root_; }
    bool isDemo() const { return demo_.has_value(); }
    // A person's stick is listed as it stores its folders, as the console and `quern list` list
    // them. The demo stick is made in name order, which is how a FAT stick would list it too;
    // the PC's own file system may store it otherwise, so it is listed by name.
    sim::MemoryStick::ListingOrder order() const {
        return isDemo() ? sim::MemoryStick::ListingOrder::ByName
                        : sim::MemoryStick::ListingOrder::AsStored;
    }
    // Leaves the demo stick in place after the run.
    void keepDemo() {
        if (demo_) {
            demo_->keep();
        }
    }

  private:
    std::optional<TemporaryFolder> demo_;
    std::filesystem::path root_;
};

}  // namespace quern
