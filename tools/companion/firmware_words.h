// The custom firmware's folders in words, for every command that copies them.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "companion/firmware.h"

namespace quern::companion {

// "3 files, 2.1 MB".
std::string sizeText(const FolderSummary& summary);
// What a sync would copy ("SAVEDATA's ARK_01234 into SAVEDATA_2 and SAVEDATA_3"); empty for
// nothing.
std::string syncSummary(const std::vector<FirmwareFolder>& found);
// What a sync did, a line a copy.
void describeCopied(const std::vector<FirmwareCopied>& copied, std::ostream& out);
// Syncs the firmware folders of the stick at `root` with the signals that would stop it held back
// meanwhile (a copy takes its name, a replaced one moves aside, whole or not at all), then says
// what it copied.
std::vector<FirmwareCopied> syncAndDescribe(const std::filesystem::path& root, std::ostream& out);

// Why the module will not switch to the profile folder `profile` of the firmware folders `found`:
// it lacks one the active save data holds. None when it lacks none.
std::optional<std::string> firmwareBlocking(const std::vector<FirmwareFolder>& found,
                                            const std::string& profile);

}  // namespace quern::companion
