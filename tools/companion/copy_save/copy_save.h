// One game's save copied from one profile into another, on a stick mounted on the PC: the save
// folder is copied, never moved, and a copy the other profile already holds is replaced only
// when asked, after it is kept in a backup archive. Work only: copy_save_command says it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "companion/folder_copy.h"

namespace quern::companion {

// A profile as every command that changes one names it: "SAVEDATA_2 (Ben)".
struct NamedProfile {
    std::string folder;  // directly under PSP/
    std::string name;    // as the console draws it, UTF-8
};

// "PSP/SAVEDATA_2 (Ben)", safe to print.
std::string profileText(const NamedProfile& profile);

struct SaveCopied {
    std::string save;      // the save folder, as the source profile spells it
    std::string replaced;  // the target's former copy, as it spelled it; empty when none
    FolderSummary copied;
};

struct CopySaveOutcome {
    NamedProfile from;
    NamedProfile to;
    std::vector<SaveCopied> copies;
    std::string backup;  // stick path of the archive holding the replaced copies; empty: none
    std::vector<std::string> finished;  // leftovers of earlier removals, removed now
    std::optional<std::string> staleLock;
};

// True for a game's ID as save folders begin with it: four letters and five digits
// ("ULUS10041").
bool isGameId(std::string_view text);

// Copies the save folder `save` of profile `from` into profile `to` (profiles as `quern list`
// names them), or, when `save` is a game's ID, every save folder whose name begins with it. With
// the stick's lock held. A save folder `to` already holds (in any letter case) is refused unless
// `replace`; then `to`'s copies are first written into one archive in the stick's
// QUERN_BACKUPS folder, and each former copy is moved aside only once the new one is complete
// beside it. Throws std::runtime_error naming what is wrong (UsageError for profiles or a save
// that cannot be used); what was copied before a failure stays, and the message says so.
CopySaveOutcome copySave(const std::filesystem::path& root, const std::string& save,
                         const std::string& from, const std::string& to, bool replace,
                         const std::string& program);

}  // namespace quern::companion
