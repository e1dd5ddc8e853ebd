// The games' saves in a profile: which of them the console's save-data browser cannot show.
#include "companion/check/check.h"
#include "companion/saves/saves.h"

namespace quern::check {

void checkSaves(const sim::MemoryStick& stick, const std::string& profile,
                std::vector<Finding>& findings) {
    for (const companion::SaveFolder& save : companion::readSaves(stick, profile).saves) {
        if (!save.problem.empty()) {
            findings.push_back(
                {"PSP/" + profile + "/" + save.folder, 0, Severity::Note,
                 "the console's save-data browser cannot show this save: " + save.problem});
        }
    }
}

}  // namespace quern::check
