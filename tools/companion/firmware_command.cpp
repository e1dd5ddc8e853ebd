// `quern firmware`: where the custom firmware's own folders are, and copying them into every
// profile so that the module can switch to each.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "common/command_errors.h"
#include "companion/companion_commands.h"
#include "companion/firmware.h"
#include "companion/firmware_words.h"
#include "profiles/paths.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

using companion::CopyState;
using companion::FirmwareCopy;
using companion::FirmwareFolder;
using companion::sizeText;
using companion::syncSummary;

// One profile's line of text. The source is described differently when it is the active save
// data's copy.
std::string stateText(const FirmwareFolder& firmware, const FirmwareCopy& copy) {
    switch (copy.state) {
        case CopyState::Source:
            return sizeText(copy.summary) + (copy.profile == ACTIVE_FOLDER
                                                 ? ": the one the console starts from"
                                                 : ": the newest copy, the one to copy");
        case CopyState::Same:
            return "the same";
        case CopyState::Differs:
            return "differs (" + sizeText(copy.summary) + ")";
        case CopyState::Missing:
            // A missing active copy stops the firmware. A missing stored copy blocks switching
            // only when the active save data has one.
            return copy.profile == ACTIVE_FOLDER
                       ? "missing: the custom firmware will not start"
                       : (firmware.activeHasIt() ? "missing: the module will not switch to it"
                                                 : "missing");
        case CopyState::Unreadable:
            return "cannot be read: " + copy.problem;
    }
    // Reached only for a value none of the cases names.
    return "?";
}

// Where the copies are, one line a profile; true when every copy is in step.
bool describeFirmware(const std::vector<FirmwareFolder>& found, const fs::path& stick,
                      std::ostream& out) {
    bool inStep = true;
    for (const FirmwareFolder& firmware : found) {
        out << firmware.name
            << ", the custom firmware's own folder (it starts from the one in the active save "
               "data):\n";
        for (const FirmwareCopy& copy : firmware.copies) {
            char profile[40];
            // Pads the profile name to 12 columns; the 40-byte buffer cuts names longer than 36
            // characters.
            std::snprintf(profile, sizeof profile, "  %-12s ", copy.profile.c_str());
            out << profile << stateText(firmware, copy) << "\n";
            // Any unreadable copy makes the report count as out of step, even when nothing is
            // Missing or Differs.
            inStep = inStep && copy.state != CopyState::Unreadable;
        }
        inStep = inStep && firmware.outOfStep().empty();
    }
    // An empty summary means a sync would copy nothing, so no hint is printed.
    if (const std::string sync = syncSummary(found); !sync.empty()) {
        out << "`quern firmware --stick " << stick.string() << " --sync` copies " << sync << ".\n";
    }
    return inStep;
}

}  // namespace

int firmwareCommand(const FirmwareOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("firmware", err, [&] {
        const std::vector<FirmwareFolder> found = companion::findFirmware(options.stick);
        // A stick with no firmware folder at all counts as in step: 0.
        if (found.empty()) {
            out << "No profile holds a custom firmware folder (";
            for (const char* name : FIRMWARE_FOLDERS) {
                out << name;
            }
            out << "): nothing to keep in step.\n";
            return 0;
        }
        if (!options.sync) {
            // Report only: 0 when every copy is in step, 1 otherwise.
            return describeFirmware(found, options.stick, out) ? 0 : 1;
        }
        const auto copied = companion::syncAndDescribe(options.stick, out);
        // Read again after the sync, so the verdict rests on the stick as it now is, not on what
        // was planned.
        const std::vector<FirmwareFolder> after = companion::findFirmware(options.stick);
        bool inStep = true;
        for (const FirmwareFolder& firmware : after) {
            // A folder without a source counts as out of step here, unlike in describeFirmware.
            inStep = inStep && firmware.source && firmware.outOfStep().empty() &&
                     std::none_of(firmware.copies.begin(), firmware.copies.end(),
                                  [](const FirmwareCopy& copy) {
                                      return copy.state == CopyState::Unreadable;
                                  });
        }
        if (inStep) {
            for (const FirmwareFolder& firmware : after) {
                // "Nothing to copy" is used when the sync copied nothing and everything was
                // already in step.
                out << (copied.empty() ? "Nothing to copy: every" : "Every")
                    << " profile holds the same " << firmware.name << " as "
                    << firmware.copies[*firmware.source].profile << ".\n";
            }
            return 0;
        }
        out << "Not every profile holds the same copy:\n";
        describeFirmware(after, options.stick, out);
        return 1;
    });
}

}  // namespace quern
