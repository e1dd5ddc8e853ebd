// Reading a file a person named, whole, without ever waiting on what stands in its place: a
// FIFO or a device is named for what it is rather than read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stick_port.h"

namespace quern {

// "a folder", "a symbolic link", "a FIFO (named pipe)", "a character device", "a block device",
// "a socket", or "not a regular file".
std::string fileKind(sim::port::Kind kind);

// The bytes of the regular file at `path`, at most `maxBytes` of them; `noun` says what the file
// should be ("a picture file"). Throws std::runtime_error naming the file and what is wrong: no
// such file, a folder or other kind of file, too large, or unreadable.
std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes,
                                     std::string_view noun);
// The same for the entry `name` of the folder open as `folderFd`, which is never a symbolic link
// followed (one is named as such); `shownAs` names the file in messages.
std::vector<uint8_t> readRegularFileIn(int folderFd, const std::string& name,
                                       const std::filesystem::path& shownAs, uint64_t maxBytes,
                                       std::string_view noun);

}  // namespace quern
