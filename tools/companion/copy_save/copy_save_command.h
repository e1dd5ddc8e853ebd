// `quern copy-save`: one game's save from one profile into another, in words.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace quern {

struct CopySaveOptions {
    std::filesystem::path stick;
    std::string save;  // a save folder's name, or a game's ID naming each of its save folders
    std::string from;  // profiles as `quern list` names them
    std::string to;
    bool replace = false;  // replace the target's copy, kept in QUERN_BACKUPS first
    std::string program;   // "quern 0.9.0", for the backup's manifest
};
// 0 copied, 1 refused or failed, 2 a command line that cannot be used.
int copySaveCommand(const CopySaveOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quern
