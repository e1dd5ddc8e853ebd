/*
 * Parses a PARAM.SFO image into a ParamSfo, or returns the reason it cannot. readParamSfo checks
 * the overall size and the signature first. It then checks that the entry array, the key table and
 * the data table lie in that order inside the file. Only then does it walk the entries, checking
 * each key and value against those tables before copying it out. The u16 and u32 helpers read
 * little-endian numbers, so bytes 0x34 0x12 give 0x1234.
 */
#include "companion/saves/param_sfo.h"

#include <cstdio>
#include <cstring>

namespace quern::companion {

namespace {

constexpr size_t HEADER_BYTES = 20;
constexpr size_t ENTRY_BYTES = 16;
constexpr uint8_t MAGIC[4] = {0x00, 'P', 'S', 'F'};

uint16_t u16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t u32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Prints at least four uppercase hex digits, so format 0x0104 appears as "0x0104" in the error
// message.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

std::optional<std::string> ParamSfo::text(const std::string& key) const {
    const auto found = values.find(key);
    // A key whose value is a number gives no text, just as a missing key does.
    if (found == values.end() || !std::holds_alternative<std::string>(found->second)) {
        return std::nullopt;
    }
    return std::get<std::string>(found->second);
}

std::variant<ParamSfo, std::string> readParamSfo(std::span<const uint8_t> bytes) {
    if (bytes.size() < HEADER_BYTES) {
        return "the file has " + std::to_string(bytes.size()) + " bytes, fewer than the " +
               std::to_string(HEADER_BYTES) + " of its header";
    }
    if (bytes.size() > MAX_PARAM_SFO_BYTES) {
        return "the file has " + std::to_string(bytes.size()) + " bytes, far more than a save's";
    }
    if (std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
        return "it does not begin with the signature of the format (\\0PSF)";
    }
    // 64-bit arithmetic throughout: no sum of the file's numbers can wrap.
    const uint64_t keyTable = u32(bytes, 8);
    const uint64_t dataTable = u32(bytes, 12);
    const uint64_t count = u32(bytes, 16);
    const uint64_t size = bytes.size();
    // With 3 entries the header and entries need 20 + 3 * 16 = 68 bytes, so a 60-byte file is
    // refused here.
    if (HEADER_BYTES + count * ENTRY_BYTES > size) {
        return "its " + std::to_string(count) + " entries run past the end of the file";
    }
    // Together with the next check, this keeps the layout ordered: end of entries ≤ keyTable ≤
    // dataTable ≤ size.
    if (keyTable < HEADER_BYTES + count * ENTRY_BYTES || keyTable > size) {
        return "its key table starts at " + std::to_string(keyTable) +
               ", inside its entries or past the end of the file";
    }
    if (dataTable < keyTable || dataTable > size) {
        return "its data table starts at " + std::to_string(dataTable) +
               ", before its key table or past the end of the file";
    }
    ParamSfo sfo;
    for (uint64_t i = 0; i < count; ++i) {
        // i < count and the whole file is at most MAX_PARAM_SFO_BYTES, so this offset fits in
        // size_t.
        const size_t entry = HEADER_BYTES + static_cast<size_t>(i) * ENTRY_BYTES;
        const uint64_t keyAt = keyTable + u16(bytes, entry);
        const uint16_t format = u16(bytes, entry + 2);
        const uint64_t length = u32(bytes, entry + 4);
        const uint64_t room = u32(bytes, entry + 8);
        const uint64_t dataAt = dataTable + u32(bytes, entry + 12);
        // Entries are numbered from 1 in messages.
        const std::string which = "entry " + std::to_string(i + 1);
        // Because keyAt < dataTable ≤ size, the NUL search below covers at least one byte and
        // stays inside the key table.
        if (keyAt >= dataTable) {
            return which + ": its key lies outside the key table";
        }
        const auto* keyStart = bytes.data() + keyAt;
        const auto* keyEnd =
            static_cast<const uint8_t*>(std::memchr(keyStart, 0, dataTable - keyAt));
        if (keyEnd == nullptr || keyEnd == keyStart) {
            return which + ": its key is empty or not ended within the key table";
        }
        const std::string key(keyStart, keyEnd);
        // Since length ≤ room, dataAt + room ≤ size keeps every value byte inside the file; for
        // example, dataAt 100 with room 16 in a 110-byte file is refused.
        if (length > room || dataAt + room > size) {
            return which + " (" + key + "): its value of " + std::to_string(length) +
                   " bytes (room " + std::to_string(room) + ") runs past the end of the file";
        }
        // A repeated key refuses the whole file rather than letting a later entry replace an
        // earlier one.
        if (sfo.values.contains(key)) {
            return which + ": the key " + key + " is given twice";
        }
        const auto* value = bytes.data() + dataAt;
        switch (format) {
            case SFO_TEXT:
            case SFO_TERMINATED_TEXT: {
                // Both text kinds are cut at the first NUL within length; with no NUL, all length
                // bytes are kept.
                const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, length));
                sfo.values[key] = std::string(value, end != nullptr ? end : value + length);
                break;
            }
            case SFO_NUMBER:
                if (length != 4) {
                    return which + " (" + key + "): a number of " + std::to_string(length) +
                           " bytes, not 4";
                }
                // The bounds checked above already cover these four bytes.
                sfo.values[key] = u32(bytes, static_cast<size_t>(dataAt));
                break;
            default:
                return which + " (" + key + "): an unknown kind of value, " + hex(format);
        }
    }
    return sfo;
}

}  // namespace quern::companion
