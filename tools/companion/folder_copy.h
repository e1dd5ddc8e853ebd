// Whole folders on a stick mounted on the PC: read, compared and copied without ever following
// a link or waiting on a FIFO, and a copy that takes its name only once every byte of it is on
// the stick, with one rename that never replaces.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "memory_stick.h"

namespace quern::companion {

// What a folder holds, all the way down.
struct FolderSummary {
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::time_t newest = 0;  // the latest change of a file or folder in it
};

// "1.2 MB", "800.0 KB", "12 bytes".
std::string bytesText(uint64_t bytes);

// The folder at stick path `folder` ("ms0:/PSP/SAVEDATA/ARK_01234"). Throws std::runtime_error
// naming the entry when the folder, or anything in it, is not a plain file or folder (a link, a
// FIFO, a device) or cannot be read.
FolderSummary summarizeFolder(const sim::MemoryStick& stick, std::string_view folder);

// True when the two folders hold the same names (in any letter case, as FAT compares them) with
// the same bytes. Throws as summarizeFolder does.
bool sameFolderContent(const sim::MemoryStick& stick, std::string_view a, std::string_view b);

// Copies the folder at stick path `from` into the folder at stick path `into`, as `name`: into a
// temporary folder made there exclusively (".NAME.<n>.quern-new"), every file flushed, then one
// rename that never replaces. On any failure nothing of the copy is left and std::runtime_error
// names the file and what is wrong; `name` existing already is such a failure. `beforePlacing`
// runs just before the rename (for tests).
FolderSummary copyFolder(const sim::MemoryStick& stick, std::string_view from,
                         std::string_view into, const std::string& name,
                         const std::function<void()>& beforePlacing = {});

// Moves the folder at stick path `folder` to stick path `to` (any other folder of the stick, made
// when missing), with one rename that never replaces, and flushes both folders. Throws naming
// the folder when it cannot.
void moveFolder(const sim::MemoryStick& stick, std::string_view folder, std::string_view to);

}  // namespace quern::companion
