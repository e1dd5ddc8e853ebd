// What installing or uninstalling the plug-in writes and removes on a stick, worked out from
// what the stick holds (data in, data out), and then done, each file written whole by the rule
// of every output file: a temporary file beside it, flushed, then renamed into place, so that a
// pulled cable leaves the old file or the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/install/plugin_lists.h"
#include "companion/install/plugin_places.h"

namespace quern::install {

struct PlannedFile {
    enum class Role { ModuleFile, Description, List };
    enum class Action { Write, Remove };
    Role role = Role::List;
    Action action = Action::Write;
    std::vector<std::string> folders;  // from the stick's root, as the PC spells them (made with
                                       // these spellings where missing)
    std::string name;
    bool replaces = false;         // Write: an existing file takes the new bytes
    std::vector<uint8_t> bytes;    // Write
    std::optional<ListEdit> edit;  // a list: its lines as changed

    std::string path() const;  // relative to the stick's root
};

struct InstallPlan {
    std::vector<PlannedFile> files;  // in the order they are done
    // The emulator's folder of the plug-in, removed when it is left empty.
    std::optional<std::vector<std::string>> folderToEmpty;
    std::vector<std::string> kept;  // what stays as it is, and why, in words
    bool changes() const { return !files.empty(); }
};

// Installing for `firmware`: the module file first (so that no list ever names a file that is
// not there), then the lists, each changed by our lines only; the emulator's plugin.ini when it
// has none. Throws std::runtime_error naming the file when a file it must read or write cannot
// be (a link, a FIFO, a folder, too large, names differing only in letter case).
InstallPlan planInstall(const StickView& view, Firmware firmware, std::span<const uint8_t> module,
                        std::span<const uint8_t> description);
// Uninstalling from `only`, or from every firmware: our lines out of the lists first, then our
// module file (unless a list outside `only` still turns it on, or it is not this plug-in's),
// the emulator's plugin.ini when it is the one quern writes. Nothing else is removed.
InstallPlan planUninstall(const StickView& view, std::optional<Firmware> only,
                          std::span<const uint8_t> description);

// Does the plan, telling `done` of each file as soon as it is in place; true when the
// emulator's folder was removed. Throws std::runtime_error naming the file when one cannot be
// written or removed; those done before stay done.
bool applyPlan(const StickView& view, const InstallPlan& plan,
               const std::function<void(const PlannedFile&)>& done);

}  // namespace quern::install
