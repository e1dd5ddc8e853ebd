// What `quern play` runs behind its window: the console over the stick with the module loaded,
// started and brought to the first time shown; its switches kept whole on a person's stick;
// and started again when the stick changes under it (another command switched or edited it),
// since the module's table would then name folders that are no longer there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/image_io.h"
#include "console.h"
#include "module_types.h"
#include "run/demo_stick.h"
#include "run/module_switches.h"

namespace sim {
class GuestModule;
}  // namespace sim

namespace quern {

// What a look at the stick finds of what the module reads: the entries under PSP/, and each
// save-data folder's settings file and picture, each by name, identity, size and time of change.
// Two looks differ when anything the module reads was renamed, replaced or written meanwhile.
class StickSignature {
  public:
    static StickSignature of(const std::filesystem::path& stickRoot);
    bool operator==(const StickSignature&) const = default;

  private:
    using Entry = std::tuple<std::string, uint64_t, uint64_t, int64_t, int64_t>;
    std::vector<Entry> entries_;
};

class PlaySession {
  public:
    // `moduleFile`: the module file to run on the emulated CPU; none: the PC build.
    PlaySession(const RunStick& stick, std::optional<std::filesystem::path> moduleFile,
                std::vector<uint32_t> gamePicture, uint64_t from);
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // A fresh console over the stick as it is now, the module loaded, started and run to `from`.
    // Throws std::runtime_error when the module cannot be loaded.
    void start();

    sim::Console& console() { return *console_; }
    const sim::GuestModule* guest() const { return guest_; }
    // The screen as it last changed.
    const Image& screen() const { return screen_; }
    // The virtual time the session starts at.
    uint64_t from() const { return from_; }

    // After each stretch of running: the trace read for the selection and forgotten. Returns the
    // switches that ended in it.
    std::vector<SwitchNote> afterRunning();
    // The entry the module has selected, while the overlay is open.
    std::optional<int> selected() const;
    // True when the stick changed since the module last read it, other than by its own renames:
    // the session must start again.
    bool stickChanged() const;

  private:
    const RunStick& stick_;
    std::optional<std::filesystem::path> moduleFile_;
    std::vector<uint32_t> gamePicture_;
    uint64_t from_;
    std::unique_ptr<sim::Console> console_;
    const sim::GuestModule* guest_ = nullptr;
    std::optional<ModuleSwitches> switches_;
    size_t notesSeen_ = 0;
    Image screen_;
    StickSignature known_;  // the stick as the module last read it or renamed it
};

}  // namespace quern
