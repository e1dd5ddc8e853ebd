/*
 * Runs backup, restore and verify against a stick mounted on the PC. Every command that touches
 * the stick first builds a LockedStick. It refuses a stick whose switch was cut short, and it
 * holds the stick's lock for as long as the command lives. Backup turns the chosen listed profiles
 * into ProfileSource values and streams them through writeArchive into a draft, which is committed
 * under a SignalBlock. Restore checks the whole archive and the stick's room, then extracts each
 * profile into its own FolderDraft through RestoreSink, optionally rewrites its settings, and only
 * then places the drafts one by one. Verify reads the archive into NoSink, which keeps nothing.
 */
#include "companion/backup/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/command_errors.h"
#include "common/regular_file.h"
#include "common/signal_block.h"
#include "companion/drawn_text.h"
#include "companion/firmware.h"
#include "companion/firmware_words.h"
#include "companion/folder_copy.h"
#include "companion/stick_switch.h"
#include "module_types.h"
#include "profiles/paths.h"

namespace fs = std::filesystem;

namespace quern::companion::backup {

namespace {

// A settings file the module reads is short; a huge one is left alone.
constexpr uint64_t MAX_SETTINGS_FILE = 64 * 1024;

// Called in LockedStick's member initializer, so requireStick and the interrupted-switch check run
// before the stick is opened or its lock is taken; `root` is returned unchanged so that the call
// can sit inside that initializer.
const fs::path& checkedStick(const fs::path& root, const std::string& untouched) {
    requireStick(root);
    if (const auto interrupted = findInterruptedSwitch(root)) {
        throw std::runtime_error("on this stick " + describeInterrupted(*interrupted) +
                                 repairAdvice(interrupted->state) + "; nothing was " + untouched);
    }
    return root;
}

// An archived entry's time, for both of the times a restored entry gets.
sim::port::Status timesOf(const ArchiveEntry& entry) {
    // ArchiveEntry carries only the one time read from the archive, so the access time is given
    // the same value as the modification time.
    sim::port::Status times;
    times.modifiedSeconds = entry.modified;
    times.accessedSeconds = entry.modified;
    return times;
}

// The name of `name` in the folder open as `folderFd` as the PC spells it (FAT finds it in any
// letter case); `name` itself when there is none.
std::string hostNameIn(int folderFd, const std::string& name) {
    // When the listing fails, `name` is returned as given, and the caller then makes or opens that
    // spelling.
    int error = 0;
    const std::vector<std::string> names = sim::port::listNames(folderFd, error);
    if (error != 0) {
        return name;
    }
    std::string found = name;
    for (const std::string& each : names) {
        // An exact match ends the search at once, even after a case-insensitive match was kept.
        // Otherwise the last case-insensitive match in the listing wins: with "PROFILE.INFOS"
        // alone present, asking for "profile.infos" gives "PROFILE.INFOS", so the file on the
        // stick is reused rather than a second one made beside it.
        if (each == name) {
            found = name;
            break;
        }
        if (sim::MemoryStick::sameNameIgnoringCase(each, name)) {
            found = each;
        }
    }
    return found;
}

// "3.4 MB".
std::string amount(uint64_t bytes) {
    // Only the second of sizeText's three fields is set, and the text after its first ", " is
    // kept, so only the size part remains.
    const std::string text = sizeText({0, bytes, 0});
    return text.substr(text.find(", ") + 2);
}

// What restore writes: each profile of the archive into its own draft folder.
class RestoreSink : public ArchiveSink {
  public:
    // `drafts` and `shown` are indexed by ArchiveEntry::profile, in manifest order. The drafts are
    // not owned; restoreArchive keeps them alive across read and finish.
    RestoreSink(std::vector<FolderDraft*> drafts, std::vector<std::string> shown)
        : drafts_(std::move(drafts)), shown_(std::move(shown)) {}

    void folder(const ArchiveEntry& entry) override {
        // An empty `inside` is the profile's own folder, which is the draft itself, so nothing is
        // made for it. Every folder entry is still remembered, so that finish can set its times
        // after its contents are written.
        if (!entry.inside.empty()) {
            folderFd(entry.profile, entry.inside);
        }
        folders_.push_back(entry);
    }
    void beginFile(const ArchiveEntry& entry) override {
        // A file directly in the profile folder is created in the draft, and a nested one in its
        // parent folder, which is made on demand. For example, inside "GAME/DATA.BIN" gives the
        // parent "GAME" and the name "DATA.BIN".
        const size_t slash = entry.inside.rfind('/');
        const int parent = slash == std::string::npos
                               ? drafts_[entry.profile]->fd()
                               : folderFd(entry.profile, entry.inside.substr(0, slash));
        const std::string name =
            slash == std::string::npos ? entry.inside : entry.inside.substr(slash + 1);
        // Kept for the error messages of data and endFile, naming the file under the draft's
        // temporary folder name.
        where_ = shown_[entry.profile] + "/" + entry.inside;
        // One file is open at a time: for each file the reader calls beginFile, then data for each
        // block, then endFile.
        file_ = sim::HostFd(sim::port::createAt(parent, name));
        if (!file_.valid()) {
            throw std::runtime_error(where_ + ": cannot be made (" + std::strerror(errno) + ")");
        }
    }
    void data(std::span<const uint8_t> bytes) override {
        writeFully(file_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size(), where_);
    }
    void endFile(const ArchiveEntry& entry) override {
        // The times are set on the open descriptor before it is flushed and closed. release hands
        // the descriptor to close, so file_ no longer owns it afterwards, and a failed flush or
        // close throws.
        sim::port::setTimes(file_.get(), timesOf(entry));
        if (sim::port::flush(file_.get()) != 0 || sim::port::close(file_.release()) != 0) {
            throw std::runtime_error(where_ + ": cannot be written (" + std::strerror(errno) + ")");
        }
    }
    // The folders' times as archived, the deepest first, since filling a folder changes its own.
    void finish() {
        // The sort key is the number of slashes in `inside`, deepest first, so "A/B" (one slash)
        // gets its times before "A" (none). Setting a child's times after its parent would not
        // undo the parent's; writing into a folder would. The sort is stable, so folders of equal
        // depth keep archive order.
        std::stable_sort(folders_.begin(), folders_.end(), [](const auto& a, const auto& b) {
            return std::count(a.inside.begin(), a.inside.end(), '/') >
                   std::count(b.inside.begin(), b.inside.end(), '/');
        });
        for (const ArchiveEntry& entry : folders_) {
            // The draft folder itself is set through its own descriptor, and every other folder by
            // its path relative to the draft.
            if (entry.inside.empty()) {
                sim::port::setTimes(drafts_[entry.profile]->fd(), timesOf(entry));
            } else {
                sim::port::setTimesAt(drafts_[entry.profile]->fd(), entry.inside, timesOf(entry));
            }
        }
    }

  private:
    // The folder `inside` of a profile's draft, made (with its parents) when missing; never
    // through a link.
    int folderFd(size_t profile, const std::string& inside) {
        // Files of one folder usually come in a row, so the last folder opened is reused: "GAME/A"
        // then "GAME/B" walk to "GAME" once. Only that one most recent folder is cached.
        if (cachedProfile_ == profile && cachedPath_ == inside && cached_.valid()) {
            return cached_.get();
        }
        // The walk starts from a duplicate of the draft's descriptor, so replacing `current` level
        // by level never touches the draft's own.
        sim::HostFd current(sim::port::duplicate(drafts_[profile]->fd()));
        size_t start = 0;
        // `start <= size` lets the last name, which has no slash after it, be handled. For "A/B"
        // the loop takes "A" (start becomes 2), then "B" with the slash clamped to 3, and start
        // becomes 4, which ends the loop.
        while (start <= inside.size()) {
            const size_t slash = std::min(inside.find('/', start), inside.size());
            const std::string name = inside.substr(start, slash - start);
            // A folder that already exists is accepted here (EEXIST); whether the name really is a
            // folder is found by opening it as one next.
            if (sim::port::makeFolderAt(current.get(), name) != 0 && errno != EEXIST) {
                throw std::runtime_error(shown_[profile] + "/" + inside + ": cannot be made (" +
                                         std::strerror(errno) + ")");
            }
            sim::HostFd next(sim::port::openAt(current.get(), name, sim::port::OpenAs::Folder));
            if (!next.valid()) {
                throw std::runtime_error(shown_[profile] + "/" + inside + ": cannot be made (" +
                                         std::strerror(errno) + ")");
            }
            current = std::move(next);
            start = slash + 1;
        }
        // The cache is replaced only after the whole path has opened, so a throw leaves the
        // previous cached folder as it was.
        cachedProfile_ = profile;
        cachedPath_ = inside;
        cached_ = std::move(current);
        return cached_.get();
    }

    std::vector<FolderDraft*> drafts_;
    std::vector<std::string> shown_;
    // Every folder entry, in archive order, for finish.
    std::vector<ArchiveEntry> folders_;
    sim::HostFd file_;
    std::string where_;
    // Together with cachedPath_ and cached_, this is the folder that folderFd opened last. cached_
    // starts invalid, so the first lookup always walks the path.
    size_t cachedProfile_ = 0;
    std::string cachedPath_;
    sim::HostFd cached_;
};

// Reads nothing into anything: verify.
class NoSink : public ArchiveSink {
  public:
    // Every callback is ignored; ArchiveFile::read itself still checks each file's size and
    // SHA-256, so verify costs only the reading.
    void folder(const ArchiveEntry&) override {}
    void beginFile(const ArchiveEntry&) override {}
    void data(std::span<const uint8_t>) override {}
    void endFile(const ArchiveEntry&) override {}
};

// The restored profile's settings file, rewritten by `renamed`.
void renameProfile(const FolderDraft& draft, const std::string& shown,
                   const std::function<std::string(const std::string&)>& renamed) {
    // The settings folder and file are looked up by their spelling on the stick, so an existing
    // one in another letter case is reused rather than duplicated.
    const std::string folderName = hostNameIn(draft.fd(), SETTINGS_DIR);
    // The folder is made when the archived profile had none; EEXIST means it came from the
    // archive.
    if (sim::port::makeFolderAt(draft.fd(), folderName) != 0 && errno != EEXIST) {
        throw std::runtime_error(shown + "/" + folderName + ": cannot be made (" +
                                 std::strerror(errno) + ")");
    }
    const sim::HostFd settings(
        sim::port::openAt(draft.fd(), folderName, sim::port::OpenAs::Folder));
    if (!settings.valid()) {
        throw std::runtime_error(shown + "/" + folderName + ": not a folder");
    }
    const std::string fileName = hostNameIn(settings.get(), "profile.infos");
    const fs::path where = shown + "/" + folderName + "/" + fileName;
    std::string text;
    sim::port::Status status;
    // A missing file leaves `text` empty, which is what `renamed` is given for a profile without
    // settings. A file that is present is read up to MAX_SETTINGS_FILE.
    if (sim::port::statusAt(settings.get(), fileName, status) == 0) {
        const auto bytes = readRegularFileIn(settings.get(), fileName, where, MAX_SETTINGS_FILE,
                                             "a settings file");
        text.assign(bytes.begin(), bytes.end());
    }
    const std::string changed = renamed(text);
    // The rewrite goes into the draft, which is not yet placed, so only the restored copy changes.
    writeFileSafelyIn(settings.get(), fileName, where,
                      {reinterpret_cast<const uint8_t*>(changed.data()), changed.size()},
                      REPLACE_EXISTING);
}

}  // namespace

// Members are built in declaration order, stick_ then lock_, so checkedStick runs before the stick
// is opened and the lock is taken after it.
LockedStick::LockedStick(const fs::path& root, const std::string& untouched)
    : stick_(checkedStick(root, untouched), sim::MemoryStick::ListingOrder::AsStored),
      lock_(stick_, untouched) {
    // Looked at again under the lock: a switch may have begun meanwhile.
    if (readIntentRecord(stick_)) {
        throw std::runtime_error("on this stick a switch was interrupted meanwhile; nothing was " +
                                 untouched);
    }
}

std::vector<ProfileSource> chooseProfiles(const StickProfiles& profiles,
                                          const std::optional<std::string>& target) {
    // findEntry turns `target` into one entry number. With no target, `chosen` is empty and every
    // listed profile is taken. The ACTIVE_FOLDER profile is marked active, and `only` is left
    // empty so that its whole folder is backed up.
    std::vector<ProfileSource> sources;
    const std::optional<int> chosen =
        target ? std::optional<int>(findEntry(profiles, *target)) : std::nullopt;
    for (const ListedProfile& listed : profiles.entries) {
        if (!chosen || listed.entry == *chosen) {
            const std::string folder = listed.profile.folder;
            sources.push_back(
                {folder, drawnText(listed.profile.name), folder == ACTIVE_FOLDER, {}});
        }
    }
    // An empty choice is refused here rather than writing an archive that parseManifest would
    // later refuse as "a manifest of no profile".
    if (sources.empty()) {
        throw std::runtime_error("the stick lists no profile to back up");
    }
    return sources;
}

BackupOutcome backupToFile(const fs::path& root, const std::optional<std::string>& target,
                           const fs::path& output, bool replace, const std::string& program,
                           const Progress& progress) {
    // The lock is taken before the profiles are read, so the list cannot change while the backup
    // is written.
    LockedStick locked(root, "written");
    const std::vector<ProfileSource> sources = chooseProfiles(readProfiles(root), target);
    // The archive is written into a draft; if writeArchive throws, commit is never reached.
    FileDraft draft(output, replace);
    BackupOutcome outcome{writeArchive(locked.stick(), sources, draft, program, progress),
                          locked.staleNote()};
    const SignalBlock signals;  // the archive takes its name whole, or not at all
    draft.commit();
    return outcome;
}

std::string backupOnStick(const sim::MemoryStick& stick, std::span<const ProfileSource> sources,
                          const std::string& base, const std::string& program,
                          const Progress& progress) {
    // The caller holds the lock. The name is made unique by trying ".2", ".3" and so on while
    // statusAt still finds an entry: if "X.T.zip" is taken, "X.T.2.zip" is tried next.
    const sim::HostFd folder = openOrMakeFolder(stick, std::string("ms0:/") + BACKUP_FOLDER);
    const std::string stamp = base + "." + backupTimestamp();
    std::string name = stamp + ".zip";
    sim::port::Status status;
    for (int n = 2; sim::port::statusAt(folder.get(), name, status) == 0; ++n) {
        name = stamp + "." + std::to_string(n) + ".zip";
    }
    const std::string path = std::string(BACKUP_FOLDER) + "/" + name;
    // The draft is made in the backup folder itself, and the path returned is relative to the
    // stick's root.
    FileDraft draft(folder.get(), name, stick.root() / path, NEVER_REPLACE);
    writeArchive(stick, sources, draft, program, progress);
    draft.commit();
    return path;
}

RestoreOutcome restoreArchive(const fs::path& root, const ArchiveFile& archive,
                              const RestoreHooks& hooks, const Progress& progress) {
    // Everything about the archive is known before the stick is touched.
    const CheckedArchive checked = archive.check();
    const Manifest& manifest = checked.manifest;
    // --as rewrites one profile's settings, so an archive of several profiles is refused before
    // the stick is locked.
    if (hooks.renamed && manifest.profiles.size() > 1) {
        throw UsageError("--as: " + archive.path().string() + " holds " +
                         std::to_string(manifest.profiles.size()) +
                         " profiles; a new name is for one");
    }
    LockedStick locked(root, "restored");
    sim::MemoryStick& stick = locked.stick();

    // Every profile entry that is not a plain file counts against the module's list. With a limit
    // of 9, 7 such folders and an archive of 3 profiles, 7 + 3 = 10 > 9, so the restore is
    // refused.
    size_t profileFolders = 0;
    for (const ProfileEntry& found : profileEntries(stick)) {
        profileFolders += found.role != EntryRole::File;
    }
    if (profileFolders + manifest.profiles.size() > MAX_PROFILES - 1) {
        throw std::runtime_error(root.string() + " has " + std::to_string(profileFolders) +
                                 " profile folders already: the module lists only " +
                                 std::to_string(MAX_PROFILES - 1) + ", so it would not list " +
                                 std::to_string(manifest.profiles.size()) + " more");
    }
    // A negative freeBytes means the space is unknown, and the check is skipped. The need counts
    // file bytes only, from the manifest.
    if (const int64_t free = sim::port::freeBytes(root);
        free >= 0 && static_cast<uint64_t>(free) < manifest.bytes()) {
        throw std::runtime_error(root.string() + " has " + amount(static_cast<uint64_t>(free)) +
                                 " free; the archive's profiles need " + amount(manifest.bytes()));
    }

    // One name per archived profile, in manifest order, so chosen[i], drafts[i] and
    // manifest.profiles[i] belong together.
    const std::vector<std::string> chosen = newProfileFolders(stick, manifest.profiles.size());
    const sim::HostFd psp = openOrMakeFolder(stick, "ms0:/PSP");
    std::vector<std::unique_ptr<FolderDraft>> drafts;
    std::vector<FolderDraft*> draftPointers;
    std::vector<std::string> shown;
    for (const std::string& folder : chosen) {
        const std::string where = (root / "PSP" / folder).string();
        drafts.push_back(std::make_unique<FolderDraft>(stick, psp.get(), folder, where));
        draftPointers.push_back(drafts.back().get());
        // The temporary name, not the final one, is what error messages show while files are being
        // written.
        shown.push_back((root / "PSP" / drafts.back()->temporaryName()).string());
    }
    RestoreSink sink(draftPointers, shown);
    // read calls the sink for each entry in the order that check recorded. finish then sets the
    // folders' times, after every file is in.
    archive.read(checked, sink, progress);
    sink.finish();
    // parseManifest refuses a manifest of no profile and --as was refused for more than one, so
    // there is exactly one draft here.
    if (hooks.renamed) {
        renameProfile(*drafts.front(), shown.front(), hooks.renamed);
    }
    if (hooks.beforePlacing) {
        hooks.beforePlacing();
    }
    RestoreOutcome outcome{manifest, {}, locked.staleNote()};
    {
        // Each new profile takes its name whole; a Ctrl-C waits for the renames.
        const SignalBlock signals;
        // Drafts are placed in manifest order. If one fails, those placed before it stay, and the
        // error names them, e.g. "SAVEDATA_1 as PSP/SAVEDATA_3".
        for (size_t i = 0; i < drafts.size(); ++i) {
            try {
                drafts[i]->place();
            } catch (const std::exception& failure) {
                std::string done;
                for (const RestoredProfile& restored : outcome.restored) {
                    done += (done.empty() ? "" : ", ") + restored.archived + " as PSP/" +
                            restored.folder;
                }
                throw std::runtime_error(std::string(failure.what()) +
                                         (done.empty() ? "" : "; restored before it: " + done));
            }
            // A profile is recorded only after its place succeeds, so the failure message lists
            // just the profiles actually placed.
            const ManifestProfile& profile = manifest.profiles[i];
            outcome.restored.push_back(
                {profile.folder, chosen[i], profile.files.size(), profile.bytes()});
        }
    }
    return outcome;
}

// The same check and read as restore, but with NoSink: every size and SHA-256 is still compared,
// and no stick is opened.
Manifest verifyArchive(const ArchiveFile& archive, const Progress& progress) {
    const CheckedArchive checked = archive.check();
    NoSink sink;
    archive.read(checked, sink, progress);
    return checked.manifest;
}

}  // namespace quern::companion::backup
