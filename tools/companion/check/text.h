// Showing a file's bytes in a message: printable ASCII as it is, everything else escaped.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quern::check {

inline std::string shown(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out + "\"";
}

}  // namespace quern::check
