// PARAM.SFO files made for tests, laid out as the system writes them: the header, the entries,
// the key table (padded to four bytes), then the values, each in room of its own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace testing_support {

using SfoEntry = std::pair<std::string, std::variant<std::string, uint32_t>>;

// Builds the file in one pass, with entries in the given order and neither sorted nor checked for
// duplicate keys. Each 16-byte entry record is filled as its key goes onto `keys` and its value
// onto `data`. The two table offsets are known only after both tables are complete.
inline std::vector<uint8_t> paramSfo(const std::vector<SfoEntry>& entries) {
    const auto put16 = [](std::vector<uint8_t>& out, size_t at, uint32_t value) {
        out[at] = static_cast<uint8_t>(value);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    const auto put32 = [&](std::vector<uint8_t>& out, size_t at, uint32_t value) {
        put16(out, at, value & 0xFFFF);
        put16(out, at + 2, value >> 16);
    };
    std::string keys;
    std::vector<uint8_t> data;
    // 20-byte header plus one record per entry; six entries give 20 + 96 = 116 bytes, which
    // becomes the key table's offset.
    std::vector<uint8_t> file(20 + 16 * entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [key, value] = entries[i];
        const size_t entry = 20 + 16 * i;
        // The key offset counts from the key table's start and is taken before this key and its
        // terminating zero are appended.
        put16(file, entry, static_cast<uint32_t>(keys.size()));
        keys += key + '\0';
        std::vector<uint8_t> bytes;
        // Integers keep 0x0404 and take exactly four little-endian bytes; strings switch to 0x0204
        // below and count their terminating zero in the used length.
        uint32_t format = 0x0404;
        if (const auto* text = std::get_if<std::string>(&value)) {
            bytes.assign(text->begin(), text->end());
            bytes.push_back(0);
            format = 0x0204;
        } else {
            bytes.resize(4);
            put32(bytes, 0, std::get<uint32_t>(value));
        }
        // Rounds up to a multiple of four: "MS" with its zero is 3 bytes and gets room 4, a
        // nine-byte string gets 12.
        const size_t room = (bytes.size() + 3) / 4 * 4;
        put16(file, entry + 2, format);
        put32(file, entry + 4, static_cast<uint32_t>(bytes.size()));
        put32(file, entry + 8, static_cast<uint32_t>(room));
        // The data offset counts from the data table's start, so each value begins where the
        // previous value's room ended.
        put32(file, entry + 12, static_cast<uint32_t>(data.size()));
        bytes.resize(room, 0);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // Padding makes the data table, which directly follows, start on a four-byte boundary.
    keys.resize((keys.size() + 3) / 4 * 4, '\0');
    const uint32_t keyTable = static_cast<uint32_t>(file.size());
    const uint32_t dataTable = keyTable + static_cast<uint32_t>(keys.size());
    // Magic "\0PSF", then as little-endian words the version, both table offsets and the entry
    // count.
    file[0] = 0;
    file[1] = 'P';
    file[2] = 'S';
    file[3] = 'F';
    put32(file, 4, 0x00000101);
    put32(file, 8, keyTable);
    put32(file, 12, dataTable);
    put32(file, 16, static_cast<uint32_t>(entries.size()));
    file.insert(file.end(), keys.begin(), keys.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A save's PARAM.SFO with the keys the save-data browser shows.
inline std::vector<uint8_t> saveParamSfo(const std::string& directory, const std::string& title,
                                         const std::string& saveTitle, const std::string& detail) {
    return paramSfo({{"CATEGORY", std::string("MS")},
                     {"PARENTAL_LEVEL", uint32_t{1}},
                     {"SAVEDATA_DETAIL", detail},
                     {"SAVEDATA_DIRECTORY", directory},
                     {"SAVEDATA_TITLE", saveTitle},
                     {"TITLE", title}});
}

}  // namespace testing_support
