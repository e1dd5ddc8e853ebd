// Texts as the console draws them: the module paints every byte of a name with the glyph of that
// code in its built-in font, with no character set in between. A PC shows the same bytes as
// UTF-8, which differs for every byte outside printable ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quern::companion {

// The characters the console's glyphs depict for these bytes, as UTF-8. Any bytes at all.
std::string drawnText(std::string_view bytes);

// The byte whose glyph depicts `character`; none when the font has no such glyph.
std::optional<uint8_t> glyphOf(char32_t character);

// One character as UTF-8.
std::string utf8(char32_t character);

// The characters of `text` when it is well-formed UTF-8 (ASCII included); none otherwise.
std::optional<std::u32string> decodeUtf8(std::string_view text);

// Text typed or found on the stick as it may be put on a terminal: UTF-8 as it is, but control
// characters (which could move the cursor or change colours) and bytes that are not UTF-8 as
// "\x1B".
std::string printable(std::string_view text);

// Uppercase hexadecimal of every byte: "5A6F".
std::string hexBytes(std::string_view bytes);

}  // namespace quern::companion
