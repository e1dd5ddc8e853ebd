// The custom firmware's folders in words, for every command that copies them.
#pragma once

#include <iosfwd>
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

}  // namespace quern::companion
