// PARAM.SFO, the key/value file beside every game's save, read as the console's save-data
// browser reads it: the game's title, the save's title and detail text, the game's ID. The file
// comes from the stick, so it is untrusted: every offset and length is checked against the file
// before anything is read, and a file that does not hold together is refused with the reason.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quern::companion {

// How a value is stored: text (terminated or not) or a 32-bit number.
constexpr uint16_t SFO_TEXT = 0x0004;
constexpr uint16_t SFO_TERMINATED_TEXT = 0x0204;
constexpr uint16_t SFO_NUMBER = 0x0404;

// The largest PARAM.SFO read; a save's is a few kilobytes.
constexpr size_t MAX_PARAM_SFO_BYTES = 64 * 1024;

struct ParamSfo {
    // Each key with its value: text as UTF-8 bytes up to the first NUL, or a number.
    std::map<std::string, std::variant<std::string, uint32_t>> values;

    // The text of `key`; none when it is missing or a number.
    std::optional<std::string> text(const std::string& key) const;
};

// The file's keys and values, or why it cannot be read ("the key table starts past the end of
// the file").
std::variant<ParamSfo, std::string> readParamSfo(std::span<const uint8_t> bytes);

}  // namespace quern::companion
