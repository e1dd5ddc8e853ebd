// `quern delete`: a stored profile removed, kept in a backup archive first, in words.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace quern {

struct DeleteOptions {
    std::filesystem::path stick;
    std::string target;                           // as `quern list` names it
    std::optional<std::filesystem::path> output;  // the backup; default: in QUERN_BACKUPS
    bool force = false;                           // replace `output`
    bool noBackup = false;
    bool yes = false;                     // do not ask
    bool canAsk = true;                   // the input is a terminal a person answers on
    bool showProgress = false;            // the error stream is a terminal
    std::string program;                  // "quern 0.9.0", for the backup's manifest
    std::function<void()> afterSetAside;  // for tests
};
// Asks on `err` (answered on `in`) unless --yes. 0 deleted, 1 refused, failed or not confirmed,
// 2 a command line that cannot be used, or no terminal to ask on.
int deleteCommand(const DeleteOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace quern
