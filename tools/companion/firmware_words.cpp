/*
 * Puts the custom firmware folders into sentences for the companion's commands. syncSummary and
 * firmwareBlocking read the FirmwareFolder list a scan found, while syncAndDescribe runs
 * syncFirmware and passes its FirmwareCopied results to describeCopied, which writes one line for
 * each. Sizes are written by sizeText, which uses bytesText for the byte part.
 */
#include "companion/firmware_words.h"

#include <cstdio>
#include <ostream>

#include "common/signal_block.h"
#include "profiles/paths.h"

namespace quern::companion {

// "3 files, 2.1 MB".
std::string sizeText(const FolderSummary& summary) {
    return std::to_string(summary.files) + (summary.files == 1 ? " file, " : " files, ") +
           bytesText(summary.bytes);
}

std::string syncSummary(const std::vector<FirmwareFolder>& found) {
    std::string summary;
    for (const FirmwareFolder& firmware : found) {
        const auto outOfStep = firmware.outOfStep();
        if (outOfStep.empty()) {
            continue;
        }
        std::string names;
        bool replaces = false;
        for (size_t i = 0; i < outOfStep.size(); ++i) {
            // Joins the profiles as a sentence. The first name has nothing before it, the last has
            // " and " and the rest have ", ". Three profiles give "A, B and C", two give "A and
            // B", and one gives "A".
            names += (i == 0                      ? ""
                      : i + 1 == outOfStep.size() ? " and "
                                                  : ", ") +
                     outOfStep[i]->profile;
            // A single copy in state Differs is enough to add the backup note to this folder's
            // part.
            replaces = replaces || outOfStep[i]->state == CopyState::Differs;
        }
        summary +=
            (summary.empty() ? "" : "; ") + firmware.copies[*firmware.source].profile + "'s " +
            firmware.name + " into " + names +
            (replaces ? std::string(" (a differing copy is kept in ") + BACKUP_FOLDER + ")" : "");
    }
    return summary;
}

void describeCopied(const std::vector<FirmwareCopied>& copied, std::ostream& out) {
    for (const FirmwareCopied& step : copied) {
        out << "Copied " << step.from << "'s " << step.name << " into " << step.profile << " ("
            << sizeText(step.copied) << ")";
        if (!step.backup.empty()) {
            out << "; its former copy is kept in " << step.backup;
        }
        out << ".\n";
    }
}

std::vector<FirmwareCopied> syncAndDescribe(const std::filesystem::path& root, std::ostream& out) {
    std::vector<FirmwareCopied> copied;
    {
        // The block lives only in this scope, so signals are held back for the copying alone and
        // not while the description below is written.
        const SignalBlock signals;
        copied = syncFirmware(root);
    }
    describeCopied(copied, out);
    return copied;
}

std::optional<std::string> firmwareBlocking(const std::vector<FirmwareFolder>& found,
                                            const std::string& profile) {
    for (const FirmwareFolder& firmware : found) {
        // Folders the active save data lacks never block a switch; the first Missing copy in
        // `profile` gives the reason.
        if (!firmware.activeHasIt()) {
            continue;
        }
        for (const FirmwareCopy& copy : firmware.copies) {
            if (copy.profile == profile && copy.state == CopyState::Missing) {
                return "PSP/" + profile + " has no " + firmware.name +
                       " folder while the active save data has one: the custom firmware (ARK-4) "
                       "would not start from it, so the module does not switch to it";
            }
        }
    }
    return std::nullopt;
}

}  // namespace quern::companion
