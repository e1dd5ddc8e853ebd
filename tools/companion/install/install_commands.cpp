/*
 * Runs the install, uninstall and status commands against a stick. Install and uninstall read the
 * stick into a StickView, work out an InstallPlan, and either show it (dry run) or apply it,
 * printing each file as applyPlan reports it in place. For a real run they read the stick once to
 * find its root, take the stick's lock and block signals, then read it again and plan from that
 * second reading. Install takes the firmware from the options, from the stick's signs, or from a
 * person on the terminal. For ARK-4 it then offers a save-data copy in a second guarded step.
 * Status prints each firmware's place and findings, and its exit code says whether the plug-in
 * loads with no problem.
 */
#include "companion/install/install_commands.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "common/asking.h"
#include "common/command_errors.h"
#include "common/signal_block.h"
#include "companion/firmware.h"
#include "companion/firmware_words.h"
#include "companion/install/install_plan.h"
#include "companion/install/module_files.h"
#include "companion/install/plugin_status.h"
#include "companion/stick_profiles.h"
#include "companion/stick_safety.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

using install::Firmware;
using install::InstallPlan;
using install::LineOp;
using install::PlannedFile;
using install::StickView;

// A question that would have to be asked, with no terminal to ask on.
struct CannotAsk {
    // The reason shown to the person; installCommand's outer catch prints it and returns 2.
    std::string why;
};

// Joins each firmware's word with "|" in ALL_FIRMWARES order, so words a, b and c give "a|b|c";
// used in the prompt and in the error messages.
std::string allWords() {
    std::string words;
    for (const Firmware firmware : install::ALL_FIRMWARES) {
        words += (words.empty() ? "" : "|") + install::firmwareWord(firmware);
    }
    return words;
}

// The firmware the stick shows signs of, or the one a person names when it shows none or more
// than one.
Firmware chooseFirmware(const StickView& view, std::istream& in, std::ostream& err, bool canAsk) {
    // The signs are read once, so the firmware list and the reasons printed for each firmware come
    // from the same reading.
    const std::vector<install::FirmwareSign> signs = install::firmwareSigns(view);
    const std::vector<Firmware> firmwares = install::signedFirmwares(signs);
    // Exactly one firmware signed is taken without asking; none, or several, fall through to the
    // question.
    if (firmwares.size() == 1) {
        return firmwares.front();
    }
    std::string why = "the stick shows no sign of which firmware the console runs";
    if (!firmwares.empty()) {
        std::vector<std::string> each;
        for (const Firmware firmware : firmwares) {
            std::vector<std::string> what;
            for (const install::FirmwareSign& sign : signs) {
                if (sign.firmware == firmware) {
                    what.push_back(sign.what);
                }
            }
            // Each firmware that has signs becomes its name followed by its own signs in
            // parentheses, and the whole list is joined in words.
            each.push_back(install::firmwareName(firmware) + " (" + install::inWords(what) + ")");
        }
        why = "the stick shows signs of " + install::inWords(each);
    }
    // Without a terminal no question is put, and the reason travels up as CannotAsk.
    if (!canAsk) {
        throw CannotAsk{why};
    }
    err << "Installing: " << why << ".\nWhich firmware does the console run? ";
    // Lists every firmware as word and name; Emulator's entry ends with a full stop, the others
    // with a semicolon.
    for (const Firmware firmware : install::ALL_FIRMWARES) {
        err << install::firmwareWord(firmware) << ": " << install::firmwareName(firmware)
            << (firmware == Firmware::Emulator ? ". " : "; ");
    }
    err << "[" << allWords() << "] " << std::flush;
    std::string answer;
    std::getline(in, answer);
    // Trims blanks on the left, then blanks and a CR on the right, so "  x \r" becomes "x"; an
    // all-blank answer becomes empty, since npos + 1 wraps to 0.
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    if (const auto chosen = install::firmwareOfWord(answer)) {
        return *chosen;
    }
    // An answer that names no firmware stops the install before anything is written.
    throw std::runtime_error("no firmware chosen (" + allWords() + "); nothing written");
}

// The lines a list edit changed, numbered as the file has them afterwards (removed ones as it had
// them before).
void describeListChanges(const std::string& path, const install::ListEdit& edit,
                         std::ostream& out) {
    size_t oldLine = 0;
    size_t newLine = 0;
    for (const LineOp& op : edit.ops) {
        // The comparisons add 1 or 0: an added line has no old position, and a removed line has no
        // new one.
        oldLine += op.kind != LineOp::Kind::Add;
        newLine += op.kind != LineOp::Kind::Remove;
        switch (op.kind) {
            case LineOp::Kind::Keep:
                break;
            case LineOp::Kind::Add:
                out << "  " << path << ":" << newLine << ": added \"" << op.after.text << "\"\n";
                break;
            case LineOp::Kind::Remove:
                out << "  " << path << ":" << oldLine << ": removed \"" << op.before.text << "\"\n";
                break;
            // Equal text before and after means the change lies outside the line's text, and the
            // first message is used; otherwise the new text is shown.
            case LineOp::Kind::Change:
                out << "  " << path << ":" << newLine << ": "
                    << (op.before.text == op.after.text
                            ? "ended, so that the next line stands "
                              "on its own"
                            : "turned on, now \"" + op.after.text + "\"")
                    << "\n";
                break;
        }
    }
}

// One report per file, as applyPlan hands it over. Removal is tested first, since removals carry
// no edit. Module files show their size and the first 16 hex digits of their SHA-256. What remains
// is the written description.
void describeDone(const StickView& view, const PlannedFile& file, std::ostream& out) {
    // The file's path relative to the root, with the root as the person gave it in front.
    const std::string path = view.shownRoot + file.path();
    if (file.action == PlannedFile::Action::Remove) {
        out << "  " << path << ": removed\n";
    } else if (file.edit) {
        describeListChanges(path, *file.edit, out);
    } else if (file.role == PlannedFile::Role::ModuleFile) {
        out << "  " << path << ": " << (file.replaces ? "replaced by" : "written,") << " this "
            << "quern's module file (" << file.bytes.size() << " bytes, SHA-256 "
            << install::sha256Hex(file.bytes).substr(0, 16) << "...)\n";
    } else {
        out << "  " << path << ": written\n";
    }
}

// What the plan would do, as diffs of the text files.
void showPlan(const StickView& view, const InstallPlan& plan, std::ostream& out) {
    // Lists with an edit become unified diffs, flagged as new when the file does not exist yet
    // (!replaces).
    for (const PlannedFile& file : plan.files) {
        const std::string path = view.shownRoot + file.path();
        if (file.edit) {
            out << install::unifiedDiff(*file.edit, path, !file.replaces);
        } else if (file.action == PlannedFile::Action::Remove) {
            out << path << ": would be removed\n";
        } else if (file.role == PlannedFile::Role::Description) {
            // A description to write becomes a diff in which every line is added, flagged as new
            // just as a list that does not exist yet.
            install::ListEdit whole;
            const std::string text(file.bytes.begin(), file.bytes.end());
            for (const install::TextLine& line : install::splitLines(text)) {
                whole.ops.push_back({LineOp::Kind::Add, {}, line});
            }
            out << install::unifiedDiff(whole, path, true);
        } else {
            out << path << ": would be " << (file.replaces ? "replaced by" : "written as")
                << " this quern's module file (" << file.bytes.size() << " bytes)\n";
        }
    }
}

// Each reason for leaving a file as it is, one per line.
void showKept(const InstallPlan& plan, std::ostream& out) {
    for (const std::string& kept : plan.kept) {
        out << "  " << kept << "\n";
    }
}

// Where the plug-in starts once installed for `firmware`.
std::string whereItStarts(Firmware firmware) {
    // The emulator has no system-menu start, so it gets its own sentence.
    return firmware == Firmware::Emulator
               ? "The emulator loads it in every game once its plug-ins are turned on."
               : "It starts in games and in the system menu from the console's next start.";
}

// ARK-4 reads its own folder, PSP/SAVEDATA/ARK_01234, from the active save data at every start,
// and the module does not switch to a profile without it: offers to copy it into every profile
// that lacks it, as `quern firmware --sync` does. Runs once the install's lock is let go.
void offerFirmwareSync(const fs::path& root, bool canAsk, std::istream& in, std::ostream& out,
                       std::ostream& err) {
    // An empty summary means no profile lacks the folder, and nothing is printed.
    const std::string sync = companion::syncSummary(companion::findFirmware(root));
    if (sync.empty()) {
        return;
    }
    out << "ARK-4 starts from its own folder in the active save data, and the module does not "
           "switch to a profile without it.\n";
    // Without a terminal, only the command that does it later is printed.
    if (!canAsk) {
        out << "`quern firmware --stick " << root.string() << " --sync` copies " << sync << ".\n";
        return;
    }
    if (!askedYes(in, err, "Copy " + sync + " now?")) {
        out << "Nothing copied; `quern firmware --sync` does it later.\n";
        return;
    }
    companion::syncAndDescribe(root, out);
}

// The stored profiles that stay on the stick, in words.
std::string profilesStay(const StickView& view) {
    // Entries whose role is not File count as stored profile folders; the text then says none,
    // one, or how many and which.
    sim::MemoryStick stick(view.root);
    std::vector<std::string> folders;
    for (const companion::ProfileEntry& entry : companion::profileEntries(stick)) {
        if (entry.role != companion::EntryRole::File) {
            folders.push_back(entry.name);
        }
    }
    if (folders.empty()) {
        return "The stick has no stored profiles; PSP/SAVEDATA stays the save data.";
    }
    if (folders.size() == 1) {
        return "The stored profile " + folders.front() +
               " stays on the stick as it is: an ordinary save-data folder, which the console "
               "leaves alone, using PSP/SAVEDATA alone. Install again to switch to it.";
    }
    return "The " + std::to_string(folders.size()) + " stored profiles " +
           install::inWords(folders) +
           " stay on the stick as they are: ordinary save-data folders, which the console "
           "leaves alone, using PSP/SAVEDATA alone. Install again to switch between them.";
}

}  // namespace

int installCommand(const InstallOptions& options, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    // Both are set inside the guarded lambda and read after it returns, so the sync offer runs
    // once the lock and signal block there are destroyed.
    bool offerSync = false;
    fs::path root;
    try {
        const int status = guarded("install", err, [&] {
            // The module is the one named in the options, or else the carried one.
            const std::vector<uint8_t> module = install::moduleToInstall(options.module);
            const std::span<const uint8_t> description = install::carriedPluginDescription();
            const StickView first = install::readStick(options.stick);
            // A --firmware option skips both the stick's signs and the question.
            const Firmware firmware = options.firmware
                                          ? *options.firmware
                                          : chooseFirmware(first, in, err, options.canAsk);
            const std::string name = install::firmwareName(firmware);
            if (options.dryRun) {
                // A dry run plans from the first reading, takes no lock and writes nothing. A plan
                // with no files means the install is already in place.
                const InstallPlan plan = install::planInstall(first, firmware, module, description);
                showPlan(first, plan, out);
                showKept(plan, out);
                out << (plan.changes() ? "Dry run for " + name + ": nothing written.\n"
                                       : "Installed for " + name + " already: nothing to do.\n");
                return 0;
            }
            // Read again under the lock: what is written is worked out from the stick as it is.
            sim::MemoryStick locked(first.root);
            // The lock and the signal block last until the lambda returns, covering the second
            // reading, the planning and every write.
            const companion::StickLock lock(locked, "written");
            const SignalBlock signals;
            // The second reading; the plan is worked out only from this one.
            const StickView view = install::readStick(options.stick);
            const InstallPlan plan = install::planInstall(view, firmware, module, description);
            if (lock.staleNote) {
                out << "Note: " << *lock.staleNote << ".\n";
            }
            if (!plan.changes()) {
                out << "Installed for " << name << " already: nothing changed.\n";
                showKept(plan, out);
                return 0;
            }
            out << "Installing for " << name << " on " << options.stick.string() << ":\n";
            // Each file is printed as soon as it is in place, so when a later file throws, the
            // lines printed are the ones done.
            install::applyPlan(view, plan,
                               [&](const PlannedFile& file) { describeDone(view, file, out); });
            showKept(plan, out);
            out << "Installed. " << whereItStarts(firmware) << "\n";
            // Only ARK-4 gets the sync offer, and only after a successful write.
            offerSync = firmware == Firmware::Ark;
            root = view.root;
            return 0;
        });
        // A failed install, or any firmware other than ARK-4, ends here. The sync offer is guarded
        // on its own, so its failure comes after the install is done.
        if (status != 0 || !offerSync) {
            return status;
        }
        return guarded("install", err, [&] {
            offerFirmwareSync(root, options.canAsk, in, out, err);
            return 0;
        });
    } catch (const CannotAsk& refused) {
        err << "quern install: " << refused.why
            << "; the input is not a terminal, so there is no one to ask: give --firmware "
            << allWords() << ". Nothing written.\n";
        return 2;
    }
}

// The dry run reads the stick once, with no lock. The real run reads it, locks, blocks signals and
// reads again, as install does. A missing firmware option means every firmware.
int uninstallCommand(const UninstallOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("uninstall", err, [&] {
        const std::span<const uint8_t> description = install::carriedPluginDescription();
        const std::string from =
            options.firmware ? install::firmwareName(*options.firmware) : "every firmware";
        if (options.dryRun) {
            const StickView view = install::readStick(options.stick);
            const InstallPlan plan = install::planUninstall(view, options.firmware, description);
            showPlan(view, plan, out);
            showKept(plan, out);
            out << (plan.changes() ? "Dry run: nothing removed.\n"
                                   : "Nothing of the plug-in's to take away for " + from + ".\n");
            return 0;
        }
        const StickView first = install::readStick(options.stick);
        sim::MemoryStick locked(first.root);
        const companion::StickLock lock(locked, "removed");
        const SignalBlock signals;
        const StickView view = install::readStick(options.stick);
        const InstallPlan plan = install::planUninstall(view, options.firmware, description);
        if (lock.staleNote) {
            out << "Note: " << *lock.staleNote << ".\n";
        }
        if (!plan.changes()) {
            out << "Nothing of the plug-in's to take away for " << from << ": nothing changed.\n";
        } else {
            out << "Uninstalling from " << from << " on " << options.stick.string() << ":\n";
            // True only when applyPlan removed the emulator's folder of the plug-in.
            const bool folderRemoved = install::applyPlan(
                view, plan, [&](const PlannedFile& file) { describeDone(view, file, out); });
            if (folderRemoved && plan.folderToEmpty) {
                std::string folder;
                // Joins the folder names with "/", so {"a","b"} gives "a/b".
                for (const std::string& name : *plan.folderToEmpty) {
                    folder += (folder.empty() ? "" : "/") + name;
                }
                out << "  " << view.shownRoot << folder << ": removed, being empty\n";
            }
        }
        showKept(plan, out);
        // Printed after every real run, even when nothing changed, but not after a dry run.
        out << profilesStay(view) << "\n";
        return 0;
    });
}

int statusCommand(const StatusOptions& options, std::ostream& out, std::ostream& err) {
    // Only reading the stick and the module is caught here, giving 2; a stick with nothing of the
    // plug-in gives 1 below.
    StickView view;
    std::vector<uint8_t> thisModule;
    try {
        view = install::readStick(options.stick);
        thisModule = install::moduleToCompare(options.module);
    } catch (const std::exception& failure) {
        err << "quern status: " << failure.what() << "\n";
        return 2;
    }
    const install::StickStatus status = install::readStatus(view, thisModule);
    if (status.places.empty() && status.findings.empty()) {
        out << "The plug-in is not installed, and the stick has no plug-in list of any firmware. "
               "`quern install --firmware "
            << allWords() << "` installs it.\n";
        return 1;
    }
    bool problem = false;
    bool loads = false;
    // Records whether any finding printed, for a place or for the whole stick, is a Problem.
    const auto print = [&](const check::Finding& finding, const char* indent) {
        problem = problem || finding.severity == check::Severity::Problem;
        out << indent << check::format(finding) << "\n";
    };
    for (const install::PlaceStatus& place : status.places) {
        // One place that loads is enough for the plug-in to count as loading.
        loads = loads || place.loads();
        out << "For " << install::firmwareName(place.firmware);
        if (!place.signs.empty()) {
            out << " (the stick has " << install::inWords(place.signs) << ")";
        }
        out << ":\n  module file " << place.module.path << ": "
            << install::describeModule(place.module) << "\n";
        std::vector<std::string> games;
        if (!place.inGames.empty()) {
            games.push_back("on (" + install::inWords(place.inGames) + ")");
        }
        if (!place.gameIds.empty()) {
            games.push_back("on in " + install::inWords(place.gameIds));
        }
        out << "  in games: " << (games.empty() ? "off" : install::inWords(games)) << "\n";
        // The system-menu line is skipped for the emulator.
        if (place.firmware != Firmware::Emulator) {
            out << "  in the system menu: "
                << (place.inSystemMenu.empty()
                        ? "off"
                        : "on (" + install::inWords(place.inSystemMenu) + ")")
                << "\n";
        }
        if (!place.turnedOff.empty()) {
            out << "  turned off: " << install::inWords(place.turnedOff) << "\n";
        }
        for (const check::Finding& finding : place.findings) {
            print(finding, "  ");
        }
    }
    for (const check::Finding& finding : status.findings) {
        print(finding, "");
    }
    // 0 needs at least one place that loads and no Problem anywhere; a stick with places but none
    // loading gives 1.
    return loads && !problem ? 0 : 1;
}

}  // namespace quern
