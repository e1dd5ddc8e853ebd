/*
 * Runs the backup, restore and verify commands. Each one checks its options, calls into the backup
 * library (backupToFile, restoreArchive or verifyArchive) inside `guarded`, and then prints a
 * summary built from the manifest that call returns. A ByteProgress writes a self-overwriting line
 * to `err` while bytes stream. Its scope ends before anything goes to `out`, so its destructor has
 * blanked that line first. Restore also re-reads the stick afterwards, to report names, firmware
 * notes and same-name clashes as the stick holds them now.
 */
#include "companion/backup/backup_commands.h"

#include <chrono>
#include <ostream>
#include <stdexcept>

#include "common/command_errors.h"
#include "common/output_file.h"
#include "companion/backup/backup.h"
#include "companion/companion_commands.h"
#include "companion/drawn_text.h"
#include "companion/firmware_words.h"
#include "companion/stick_profiles.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

using companion::FolderSummary;
using companion::printable;
using companion::sizeText;
namespace backup = companion::backup;

// Below this a copy is over before a person could read how far it has come.
constexpr uint64_t LARGE = 64ull << 20;

// Adds the plural for every count but one: 1 gives "1 profile", while 0 and 3 give "0 profiles"
// and "3 profiles".
std::string profileWord(size_t count) {
    return std::to_string(count) + (count == 1 ? " profile" : " profiles");
}

// The counts come from the manifest rather than from the stick; the summary's third member is
// always zero here.
FolderSummary summaryOf(const backup::ManifestProfile& profile) {
    return {profile.files.size(), profile.bytes(), 0};
}

FolderSummary summaryOf(const backup::Manifest& manifest) {
    return {manifest.files(), manifest.bytes(), 0};
}

// "SAVEDATA_1 (Ben)": a profile as every command that changes one names it.
std::string named(const std::string& folder, const std::string& name) {
    return printable(folder) + " (" + printable(name) + ")";
}

// A failure's words, saying that nothing was restored unless they say what was.
std::runtime_error nothingRestored(const std::exception& failure) {
    // A message that already says what was or wasn't restored passes through unchanged, so it
    // never gets a second, contradicting clause. Any other gains the clause: "disk full" becomes
    // "disk full; nothing was restored".
    const std::string what = failure.what();
    if (what.find("nothing was") != std::string::npos ||
        what.find("restored before it") != std::string::npos) {
        return std::runtime_error(what);
    }
    return std::runtime_error(what + "; nothing was restored");
}

// The restored profile's name as the module reads it now.
std::string restoredName(const companion::StickProfiles& profiles, const std::string& folder) {
    // This is a linear search by folder; a folder that readProfiles does not list gives "not
    // listed" instead of throwing.
    for (const companion::ListedProfile& listed : profiles.entries) {
        if (listed.profile.folder == folder) {
            return companion::drawnText(listed.profile.name);
        }
    }
    return "not listed";
}

// Another profile folder with the name `folder`'s profile has, if any.
std::optional<std::string> sameNameAs(const companion::StickProfiles& profiles,
                                      const std::string& folder) {
    // Within the group that holds `folder`, the other folder reported is the group's first entry,
    // or its second when `folder` is itself the first.
    const auto folderOf = [&](int entry) {
        return std::string(companion::listedEntry(profiles, entry).profile.folder);
    };
    for (const std::vector<int>& group : companion::sameNames(profiles)) {
        for (const int entry : group) {
            if (folderOf(entry) == folder) {
                const int other = group.front() == entry ? group[1] : group.front();
                return folderOf(other);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Prints one note line for each leftover path.
void noteFinishedRemovals(const std::vector<std::string>& finished, std::ostream& out) {
    for (const std::string& leftover : finished) {
        out << "Note: removed " << printable(leftover)
            << ", left by a removal that was cut short.\n";
    }
}

ByteProgress::ByteProgress(std::ostream& err, const char* command, bool shown)
    : err_(err), command_(command), shown_(shown) {}

// When something was drawn, this overwrites it with `width_` spaces and returns to the line's
// start. The next text then begins on a clean line.
ByteProgress::~ByteProgress() {
    if (width_ > 0) {
        err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
    }
}

std::function<void(uint64_t, uint64_t)> ByteProgress::callback() {
    // When progress is not shown, this returns an empty function, so callers receive an empty
    // Progress rather than one that draws nothing.
    if (!shown_) {
        return {};
    }
    return [this](uint64_t done, uint64_t total) { show(done, total); };
}

void ByteProgress::show(uint64_t done, uint64_t total) {
    // A copy of under 64 MiB is never drawn at all.
    if (total < LARGE) {
        return;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Redraws at most every 250 ms. The call where `done` reaches `total` is always drawn, so the
    // line ends at 100%.
    if (lastShown_ >= 0 && now - lastShown_ < 250 && done < total) {
        return;
    }
    lastShown_ = now;
    // Sizes are whole MiB, rounded down. For example, done = 104857600 and total = 419430400 give
    // "100 of 400 MB (25%)".
    const std::string text = std::string("quern ") + command_ + ": " + std::to_string(done >> 20) +
                             " of " + std::to_string(total >> 20) + " MB (" +
                             std::to_string(done * 100 / total) + "%)";
    // `width_` only grows, so a shorter line is padded with spaces that cover what a longer
    // earlier line left.
    width_ = std::max(width_, text.size());
    err_ << "\r" << text << std::string(width_ - text.size(), ' ') << std::flush;
}

int backupCommand(const BackupOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("backup", err, [&] {
        // This rejects both a profile given together with --all and neither one given.
        if (options.all == options.target.has_value()) {
            throw UsageError("give one profile (as `quern list` names it) or --all");
        }
        if (options.output == "-") {
            throw UsageError("-o -: an archive is written to a file; give its name");
        }
        // The output is checked before the stick is touched.
        checkOutput(options.output, options.force);
        backup::BackupOutcome outcome;
        {
            ByteProgress progress(err, "backup", options.showProgress);
            outcome = backup::backupToFile(options.stick, options.target, options.output,
                                           options.force, options.program, progress.callback());
        }
        if (outcome.staleLock) {
            out << "Note: " << *outcome.staleLock << ".\n";
        }
        const backup::Manifest& manifest = outcome.manifest;
        out << "Backed up " << profileWord(manifest.profiles.size()) << " into "
            << options.output.string() << " (" << sizeText(summaryOf(manifest))
            << ", stored, not compressed; a manifest gives every file's size and SHA-256):\n";
        for (const backup::ManifestProfile& profile : manifest.profiles) {
            out << "  " << named(profile.folder, profile.name) << ": "
                << sizeText(summaryOf(profile)) << "\n";
        }
        return 0;
    });
}

int restoreCommand(const RestoreOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("restore", err, [&] {
        backup::RestoreHooks hooks;
        if (options.as) {
            // Calling with empty text makes an unshowable name throw here, before the archive is
            // even opened. The hook then applies the same name to each restored profile's text.
            settingsWithName("", *options.as);  // a name the overlay cannot show is refused now
            const std::string as = *options.as;
            hooks.renamed = [as](const std::string& text) { return settingsWithName(text, as); };
        }
        hooks.beforePlacing = options.beforePlacing;
        backup::RestoreOutcome outcome;
        // A UsageError passes through unchanged; every other failure is reworded by
        // nothingRestored.
        try {
            const backup::ArchiveFile archive(options.archive);
            // This is created inside the `try`, so it is destroyed, and its line cleared, before
            // either the rethrow or the summary.
            ByteProgress progress(err, "restore", options.showProgress);
            outcome = backup::restoreArchive(options.stick, archive, hooks, progress.callback());
        } catch (const UsageError&) {
            throw;
        } catch (const std::exception& failure) {
            throw nothingRestored(failure);
        }
        if (outcome.staleLock) {
            out << "Note: " << *outcome.staleLock << ".\n";
        }
        out << "Restored " << profileWord(outcome.restored.size()) << " from "
            << options.archive.string() << " (made by " << printable(outcome.manifest.program)
            << " at " << printable(outcome.manifest.made)
            << "), every file checked against its manifest:\n";
        // These are read only after the restore, so names and firmware notes describe the stick as
        // it is now.
        const auto firmware = companion::findFirmware(options.stick);
        const companion::StickProfiles profiles = companion::readProfiles(options.stick);
        // The i-th restored profile is paired with the manifest's i-th profile.
        for (size_t i = 0; i < outcome.restored.size(); ++i) {
            const backup::RestoredProfile& restored = outcome.restored[i];
            const backup::ManifestProfile& archived = outcome.manifest.profiles[i];
            const std::string name = restoredName(profiles, restored.folder);
            out << "  " << named(archived.folder, archived.name) << " -> PSP/"
                << named(restored.folder, name) << ": " << sizeText(summaryOf(archived));
            if (options.as) {
                out << "; renamed from \"" << printable(archived.name) << "\"";
            }
            out << "\n";
            if (const auto blocking = companion::firmwareBlocking(firmware, restored.folder)) {
                out << "  Note: " << *blocking << " (`quern firmware --sync` copies it).\n";
            }
            if (const auto twin = sameNameAs(profiles, restored.folder)) {
                out << "  Note: " << *twin << " has the same name, and the overlay shows the two "
                    << "alike: `quern edit --stick STICK " << restored.folder
                    << " --name NAME` gives it another (or restore with --as NAME).\n";
            }
        }
        return 0;
    });
}

int verifyCommand(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
    // Reading and checking the archive happen in verifyArchive, which throws at the first
    // difference. Reaching the summary means every file matched its manifest.
    return guarded("verify", err, [&] {
        const backup::ArchiveFile archive(options.archive);
        backup::Manifest manifest;
        {
            ByteProgress progress(err, "verify", options.showProgress);
            manifest = backup::verifyArchive(archive, progress.callback());
        }
        out << options.archive.string() << ": whole. " << profileWord(manifest.profiles.size())
            << ", " << sizeText(summaryOf(manifest))
            << ", every file of the size and SHA-256 its manifest gives (made by "
            << printable(manifest.program) << " at " << printable(manifest.made) << "):\n";
        for (const backup::ManifestProfile& profile : manifest.profiles) {
            out << "  " << named(profile.folder, profile.name) << ": "
                << sizeText(summaryOf(profile)) << (profile.active ? ", the active save data" : "")
                << "\n";
        }
        return 0;
    });
}

}  // namespace quern
