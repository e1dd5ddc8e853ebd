// quern install, uninstall and status: the plug-in put where the console's firmware looks for
// it, taken away again, and said where it stands.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "companion/install/plugin_places.h"

namespace quern {

struct InstallOptions {
    std::filesystem::path stick;
    std::optional<install::Firmware> firmware;    // none: from what the stick holds, or asked
    std::optional<std::filesystem::path> module;  // none: the module file quern carries
    bool dryRun = false;
    bool canAsk = true;  // the input is a terminal a person answers on
};
// Installs the module file and turns it on in games and the system menu in the firmware's own
// lists. 0 done (or nothing to do, or only shown), 1 failed, 2 an option that cannot be used or a
// question that cannot be asked (no terminal).
int installCommand(const InstallOptions& options, std::istream& in, std::ostream& out,
                   std::ostream& err);

struct UninstallOptions {
    std::filesystem::path stick;
    std::optional<install::Firmware> firmware;  // none: from every firmware
    bool dryRun = false;
};
// Takes our lines out of the lists and removes our module file; the profiles stay. 0 done, 1
// failed.
int uninstallCommand(const UninstallOptions& options, std::ostream& out, std::ostream& err);

struct StatusOptions {
    std::filesystem::path stick;
    std::optional<std::filesystem::path> module;  // to compare with; none: the one quern carries
};
// Where the plug-in stands for each firmware the stick has signs of. 0 when it is installed and
// nothing is wrong, 1 when it is not or something is, 2 when the stick cannot be read.
int statusCommand(const StatusOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quern
