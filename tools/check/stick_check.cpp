// The whole stick: which folders the module lists, and each listed profile's files.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "check.h"
#include "stick_profiles.h"

namespace quern::check {

namespace {

// Switching names the active folder SAVEDATA_0 to SAVEDATA_49.
constexpr int FREE_NAME_COUNT = 50;

// The whole file is read into memory; a file that cannot be opened throws a runtime_error naming
// its path, which ends the whole stick check.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path.string() + ": cannot be read");
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moves one check's findings onto the end of the list, keeping their order.
void append(std::vector<Finding>& to, std::vector<Finding> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The settings file and picture of one save-data folder, found as the module finds them.
void checkFolder(sim::MemoryStick& stick, const std::string& folder,
                 std::vector<Finding>& findings) {
    // Both files live in the XELQ20110315 subfolder; they are looked up through the stick by their
    // ms0:/ paths, while findings name them relative to the root.
    const std::string settingsDir = "PSP/" + folder + "/XELQ20110315/";
    if (const auto settings = stick.resolve("ms0:/" + settingsDir + "profile.infos")) {
        append(findings, checkSettings(settingsDir + "profile.infos", readFile(*settings)));
    }
    // A missing picture is a Note; a missing settings file gives no finding at all.
    if (const auto picture = stick.resolve("ms0:/" + settingsDir + "profile.bmp")) {
        const std::string bytes = readFile(*picture);
        append(findings, checkPicture(settingsDir + "profile.bmp",
                                      std::span(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size())));
    } else {
        findings.push_back({settingsDir + "profile.bmp", 0, Severity::Note,
                            "no picture: a square of the box colour is shown"});
    }
}

// The name a switch gives the active folder: the first SAVEDATA_n that no listed folder has,
// compared from the ninth character on, as the module's own search over its table does.
std::optional<std::string> nextFreeName(const std::vector<std::string>& listed) {
    for (int n = 0; n < FREE_NAME_COUNT; ++n) {
        // Candidates are tried from SAVEDATA_0 up; when all 50 are taken there is no name.
        const std::string candidate = "SAVEDATA_" + std::to_string(n);
        const bool taken =
            std::any_of(listed.begin(), listed.end(), [&](const std::string& folder) {
                // Index 8 is the underscore of "SAVEDATA_", so only equal length and the "_n" tail
                // decide: a listed "ABCDEFGH_1" takes SAVEDATA_1 as surely as SAVEDATA_1 itself.
                return folder.size() == candidate.size() &&
                       folder.compare(8, std::string::npos, candidate, 8) == 0;
            });
        if (!taken) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The search consults only the table, so a file or an unlisted folder may already bear the free
// name: then the stick refuses the first rename of every switch, and the second as well.
void checkFreeName(const std::vector<std::string>& listed, const std::vector<std::string>& files,
                   const std::vector<std::string>& unlisted, std::vector<Finding>& findings) {
    const auto freeName = nextFreeName(listed);
    // With no free name there is nothing for a file or folder to block.
    if (!freeName) {
        return;
    }
    const auto blocks = [&](const std::vector<std::string>& names, const char* what) {
        for (const std::string& name : names) {
            // Letter case is ignored, so a file named "savedata_2" blocks SAVEDATA_2.
            if (sim::MemoryStick::sameNameIgnoringCase(name, *freeName)) {
                findings.push_back({"PSP/" + name, 0, Severity::Problem,
                                    std::string(what) + " bears the name " + *freeName +
                                        ", which the next switch gives the active folder: the "
                                        "stick refuses that rename and the next, so no switch "
                                        "happens until it is renamed or moved"});
            }
        }
    };
    blocks(files, "this file");
    blocks(unlisted, "this folder, which the module does not list,");
}

}  // namespace

std::vector<Finding> checkStick(const std::filesystem::path& root,
                                sim::MemoryStick::ListingOrder order) {
    // Throws before anything is read when root is not a stick.
    companion::requireStick(root);
    sim::MemoryStick stick(root, order);

    std::vector<Finding> findings;
    const auto active = stick.resolve("ms0:/PSP/SAVEDATA");
    // A SAVEDATA that exists but is a file counts as missing.
    if (!active || !std::filesystem::is_directory(*active)) {
        findings.push_back({"PSP/SAVEDATA", 0, Severity::Problem,
                            "no SAVEDATA folder: there is no active save data, and the module "
                            "shows the defaults for it"});
    } else {
        checkFolder(stick, "SAVEDATA", findings);
    }

    std::vector<std::string> listed;
    std::vector<std::string> unlisted;
    std::vector<std::string> files;
    // Entries come in the listing order chosen by order; each one's role decides whether it is
    // checked, collected or reported.
    for (const companion::ProfileEntry& found : companion::profileEntries(stick)) {
        const std::string& name = found.name;
        switch (found.role) {
            case companion::EntryRole::File:
                findings.push_back(
                    {"PSP/" + name, 0, Severity::Note, "a file, not a folder: not a profile"});
                files.push_back(name);
                break;
            case companion::EntryRole::BeyondLimit:
                unlisted.push_back(name);
                break;
            case companion::EntryRole::NameTooLong:
                findings.push_back(
                    {"PSP/" + name, 0, Severity::Problem,
                     "the folder name has " + std::to_string(name.size()) +
                         " characters, more than 30: the module skips it and leaves entry " +
                         std::to_string(found.entry) + " empty"});
                break;
            case companion::EntryRole::Listed:
                listed.push_back(name);
                checkFolder(stick, name, findings);
                break;
        }
    }
    // The folders beyond the limit are named together in one finding, joined with commas.
    if (!unlisted.empty()) {
        std::string names;
        for (const std::string& name : unlisted) {
            names += (names.empty() ? "" : ", ") + name;
        }
        findings.push_back({"PSP", 0, Severity::Problem,
                            "more than 19 profile folders: the module does not list " + names});
    }
    // Runs last because the free name depends on every listed folder.
    checkFreeName(listed, files, unlisted, findings);
    return findings;
}

std::string format(const Finding& finding) {
    std::string text = finding.file;
    if (finding.line > 0) {
        text += ":" + std::to_string(finding.line);
    }
    text += finding.severity == Severity::Problem ? ": problem: " : ": note: ";
    return text + finding.message;
}

bool hasProblems(const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        // Notes alone never count; the first Problem settles it.
        if (finding.severity == Severity::Problem) {
            return true;
        }
    }
    return false;
}

}  // namespace quern::check
