// The custom firmware's own folder in every profile: the module does not switch to a profile
// that lacks the one the active save data holds, and the firmware does not start without it.
#include "companion/check/check.h"
#include "companion/firmware.h"
#include "profiles/paths.h"

namespace quern::check {

// For every firmware folder findFirmware reports, judges each profile's copy by its state: a
// missing copy can be a problem, a differing copy is a note and an unreadable one a problem.
// Findings about a missing copy name the profile folder; the others name the copy's own folder
// inside it.
void checkFirmware(const std::filesystem::path& root, sim::MemoryStick::ListingOrder order,
                   std::vector<Finding>& findings) {
    using companion::CopyState;
    for (const companion::FirmwareFolder& firmware : companion::findFirmware(root, order)) {
        const std::string& name = firmware.name;
        const std::string sync = "; `quern firmware --sync` copies it";
        // The profiles that do hold a copy, comma-separated, so the active profile's finding can
        // say where to take one from.
        std::string holders;
        for (const companion::FirmwareCopy& copy : firmware.copies) {
            if (!copy.folder.empty()) {
                holders += (holders.empty() ? "" : ", ") + copy.profile;
            }
        }
        for (const companion::FirmwareCopy& copy : firmware.copies) {
            const std::string folder = "PSP/" + copy.profile;
            const bool active = copy.profile == ACTIVE_FOLDER;
            switch (copy.state) {
                // In the active save data a missing copy stops the firmware; in another profile it
                // matters only when the active one has the folder, since the module then refuses
                // the switch, and otherwise nothing is reported.
                case CopyState::Missing:
                    if (active) {
                        findings.push_back({folder, 0, Severity::Problem,
                                            "no " + name +
                                                " folder: the custom firmware (ARK-4) will not "
                                                "start; its folder is in " +
                                                holders + sync + " back"});
                    } else if (firmware.activeHasIt()) {
                        findings.push_back({folder, 0, Severity::Problem,
                                            "no " + name +
                                                " folder while the active save data has one: "
                                                "the module will not switch to it, as the custom "
                                                "firmware (ARK-4) would not start from it" +
                                                sync});
                    }
                    break;
                // A differing copy is compared with the one at firmware.source, an index into
                // copies, and the finding names the profile holding that source copy.
                case CopyState::Differs:
                    findings.push_back(
                        {folder + "/" + copy.folder, 0, Severity::Note,
                         "differs from the copy in " + firmware.copies[*firmware.source].profile +
                             ": after a switch to " + copy.profile +
                             " the custom firmware starts from this one; `quern firmware --sync` "
                             "makes it the same (the former copy is kept in " +
                             companion::BACKUP_FOLDER + ")"});
                    break;
                // copy.problem gives the reason; what follows from it depends on whether this is
                // the active copy.
                case CopyState::Unreadable:
                    findings.push_back(
                        {folder + "/" + copy.folder, 0, Severity::Problem,
                         copy.problem + (active ? ": the custom firmware may not start from it"
                                                : ": it cannot be compared or copied")});
                    break;
                // The source copy and copies equal to it need no finding.
                case CopyState::Source:
                case CopyState::Same:
                    break;
            }
        }
    }
}

}  // namespace quern::check
