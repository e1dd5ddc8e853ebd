/*
 * Converts between the bytes the console paints with its built-in font and UTF-8 text on the PC.
 * drawnText maps each byte through the font table and encodes the character as UTF-8, and glyphOf
 * searches the same table the other way. decodeUtf8 is a strict decoder. printable uses it on
 * windows of one to four bytes to pass well-formed, non-control characters through and escape
 * everything else. hexBytes spells bytes in hexadecimal.
 */
#include "companion/drawn_text.h"

#include <cstdio>

#include "display/font8x8_characters.h"

namespace quern::companion {

// Encodes by range, with no check for surrogates or values above 0x10FFFF; U+00E9 becomes 0xC3
// 0xA9 (0xC0|3, 0x80|0x29).
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // The longest well-formed character here, if any.
        size_t length = 0;
        std::optional<std::u32string> character;
        // A lead byte fixes its sequence's length, so no shorter prefix of a character decodes;
        // the first length that decodes is therefore the character's own.
        for (size_t n = 1; n <= 4 && i + n <= text.size() && !character; ++n) {
            character = decodeUtf8(text.substr(i, n));
            length = n;
        }
        // C0 controls (below 0x20), DEL, and the C1 controls 0x80 to 0x9F are escaped even though
        // they are valid UTF-8.
        const bool control = character && ((*character)[0] < 0x20 ||
                                           ((*character)[0] >= 0x7F && (*character)[0] < 0xA0));
        if (character && !control) {
            out += text.substr(i, length);
            i += length;
            continue;
        }
        char escaped[8];
        // Example: ESC gives "\x1B"; a stray 0xFF gives "\xFF". Only one byte is consumed, so
        // decoding restarts at the next byte.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
        // C1 controls take two bytes in UTF-8 (0xC2 0x80 to 0xC2 0x9F), and each byte is escaped
        // so no partial character reaches the terminal.
        if (character && (*character)[0] >= 0x80) {
            // A C1 control: every byte of it escaped.
            for (size_t k = 0; k < length; ++k) {
                std::snprintf(escaped, sizeof escaped, "\\x%02X",
                              static_cast<unsigned char>(text[i + k]));
                out += escaped;
            }
            i += length;
            continue;
        }
        // A C0 control, DEL or a byte that starts no well-formed character: one byte is escaped
        // and passed.
        out += escaped;
        ++i;
    }
    return out;
}

std::string drawnText(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        // The cast keeps a char with its high bit set from indexing below zero; every byte value 0
        // to 255 has an entry.
        out += utf8(font8x8Characters[static_cast<uint8_t>(byte)]);
    }
    return out;
}

std::optional<uint8_t> glyphOf(char32_t character) {
    // Space is answered directly rather than searched for.
    if (character == U' ') {
        return uint8_t{' '};
    }
    // The search starts at code 1, so byte 0 is never returned. When several codes show the same
    // character, the lowest wins.
    for (int code = 1; code < FONT_GLYPH_COUNT; ++code) {
        if (font8x8Characters[code] == character) {
            return static_cast<uint8_t>(code);
        }
    }
    return std::nullopt;
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text makes the whole text fail.
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = c << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        // E0 80 80 gives 0, below 0x800, so it is rejected; ED A0 80 gives 0xD800, a surrogate; F4
        // 90 80 80 gives 0x110000, beyond Unicode.
        if (c < SMALLEST[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            return std::nullopt;
        }
        out += c;
        i += length;
    }
    // Empty text yields an empty string, not none.
    return out;
}

std::string hexBytes(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        char digits[3];
        // Three bytes hold two digits and the terminator.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(byte));
        out += digits;
    }
    return out;
}

}  // namespace quern::companion
