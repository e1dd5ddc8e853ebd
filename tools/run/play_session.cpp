/*
 * Runs the console behind the play window and notices when the stick is changed from outside.
 * StickSignature::of records the name, inode, size and modification time of each PSP/ entry and of
 * each save-data folder's settings folder and its two files, sorted so that directory order does
 * not matter. PlaySession::start builds a fresh console, loads the module, sets up ModuleSwitches
 * to refuse a switch once the stick differs from `known_`, and runs to `from`. afterRunning must
 * follow each stretch of running, so that new switch notes are returned once and `known_` catches
 * up with the module's own renames.
 */
#include "run/play_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "guest_module.h"
#include "profiles/paths.h"
#include "run/run_engine.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

// One entry of a look at the stick; one that is gone meanwhile is left out.
void addEntry(std::vector<std::tuple<std::string, uint64_t, uint64_t, int64_t, int64_t>>& entries,
              const fs::path& path, const std::string& name) {
    struct stat status {};
    // lstat describes a symlink itself, not its target. An entry gone before the call is simply
    // absent, which still changes the signature.
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    entries.emplace_back(
        name, static_cast<uint64_t>(status.st_ino), static_cast<uint64_t>(status.st_size),
        static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<int64_t>(status.st_mtim.tv_nsec));
}

bool isSaveDataName(const std::string& name) {
    // sizeof minus one is the prefix's length without its terminator; the prefix is compared
    // ignoring case.
    return name.size() >= sizeof ACTIVE_FOLDER - 1 &&
           sim::MemoryStick::sameNameIgnoringCase(name.substr(0, sizeof ACTIVE_FOLDER - 1),
                                                  ACTIVE_FOLDER);
}

}  // namespace

StickSignature StickSignature::of(const fs::path& stickRoot) {
    StickSignature signature;
    const std::optional<fs::path> psp = findPspFolder(stickRoot);
    if (!psp) {
        // With no PSP folder the signature is empty, and it equals any other empty one.
        return signature;
    }
    addEntry(signature.entries_, *psp, "PSP");
    std::error_code error;
    // The error_code overloads make an unreadable folder yield fewer entries instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(*psp, error)) {
        const std::string name = entry.path().filename().string();
        addEntry(signature.entries_, entry.path(), "PSP/" + name);
        // Every entry is recorded, but only real directories with the save-data prefix are looked
        // into; symlinks are not followed.
        if (!isSaveDataName(name) || !entry.is_directory(error) || entry.is_symlink(error)) {
            continue;
        }
        const fs::path settings = entry.path() / SETTINGS_DIR;
        addEntry(signature.entries_, settings, "PSP/" + name + "/" SETTINGS_DIR);
        for (const char* file : {"profile.infos", "profile.bmp"}) {
            addEntry(signature.entries_, settings / file,
                     "PSP/" + name + "/" SETTINGS_DIR "/" + file);
        }
    }
    // Sorting makes two looks compare equal whatever order the directory lists them in.
    std::sort(signature.entries_.begin(), signature.entries_.end());
    return signature;
}

PlaySession::PlaySession(const RunStick& stick, std::optional<fs::path> moduleFile,
                         std::vector<uint32_t> gamePicture, uint64_t from)
    : stick_(stick),
      moduleFile_(std::move(moduleFile)),
      gamePicture_(std::move(gamePicture)),
      from_(from),
      screen_(sim::Frame::WIDTH, sim::Frame::HEIGHT) {}

PlaySession::~PlaySession() {
    switches_.reset();  // off the stick before the console goes
    console_.reset();
}

void PlaySession::start() {
    // start may run again on an existing session. ModuleSwitches is built over the console, so it
    // is dropped first.
    switches_.reset();
    console_.reset();
    // Taken before the module runs; this is the baseline that beforeSwitch compares against.
    known_ = StickSignature::of(stick_.root());
    console_ = std::make_unique<sim::Console>(stick_.root(), stick_.order());
    sim::Console& console = *console_;
    const LoadedModule module = loadModuleOfRun(console, moduleFile_, false);
    if (!module.loaded) {
        throw std::runtime_error(*module.error);
    }
    guest_ = module.guest;
    SwitchSafety safety;
    // A window stays open for long: the lock is taken for each switch, so that other commands
    // can work on the stick in between; the session starts again when they changed it.
    safety.record = !stick_.isDemo();
    // On the demo stick nothing is recorded and no lock is taken.
    safety.lockEachSwitch = !stick_.isDemo();
    // Runs before each switch; a returned message refuses the switch with that reason.
    safety.beforeSwitch = [this]() -> std::optional<std::string> {
        if (stickChanged()) {
            return std::string("the stick changed outside play; the console starts again over it");
        }
        return std::nullopt;
    };
    switches_.emplace(console, guest_, std::move(safety));
    // The new ModuleSwitches starts with no notes, so the count of notes seen restarts.
    notesSeen_ = 0;
    console.display().setGamePicture(gamePicture_);
    console.display().setFrameSink([this](const sim::Frame& frame) {
        // Frames marked as unchanged leave the last picture in place.
        if (!frame.sameAsBefore) {
            screen_.pixels = frame.pixels;
        }
    });
    console.startModule();
    console.runUntil(from_);
    // Drops the startup trace and takes the baseline after any renames made on the way to `from`.
    afterRunning();
}

std::vector<SwitchNote> PlaySession::afterRunning() {
    switches_->forgetTrace();
    const std::vector<SwitchNote>& notes = switches_->notes();
    // Only the notes added since the last call. Example: with 5 notes and 3 already seen, it
    // returns the last 2.
    std::vector<SwitchNote> ended(notes.begin() + static_cast<std::ptrdiff_t>(notesSeen_),
                                  notes.end());
    notesSeen_ = notes.size();
    // Only a switch that went ahead, not one Refused or Withheld, can have renamed folders.
    // Retaking `known_` then keeps the module's own renames from looking like outside changes.
    if (std::any_of(ended.begin(), ended.end(), [](const SwitchNote& note) {
            return note.ending != SwitchEnding::Refused && note.ending != SwitchEnding::Withheld;
        })) {
        known_ = StickSignature::of(stick_.root());
    }
    return ended;
}

std::optional<int> PlaySession::selected() const {
    // Needs start to have run, since it reads `switches_`.
    return switches_->selection().shown();
}

bool PlaySession::stickChanged() const {
    // Walks the stick afresh on each call.
    return StickSignature::of(stick_.root()) != known_;
}

}  // namespace quern
