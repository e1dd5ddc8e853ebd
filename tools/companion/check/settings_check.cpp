// Reads profile.infos the way the module does (100-byte blocks, the key and value state
// machine, the end-of-file rule) and says what each line comes to. A little over 500 lines: the
// reader mirrors the module's one state machine, and each key's check sits beside it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>

#include "common/button_names.h"
#include "companion/check/check.h"
#include "companion/check/text.h"
#include "companion/drawn_text.h"
#include "profiles/settings_file.h"

namespace quern::check {

namespace {

// The block size and the key and value limits are the shared constants of
// profiles/settings_file.h.
constexpr size_t BLOCK_SIZE = READ_BLOCK_SIZE;
constexpr size_t KEY_LIMIT = MAX_KEY_LENGTH;
constexpr size_t VALUE_LIMIT = MAX_VALUE_LENGTH;
// A huge file of bad lines would say the same thing millions of times.
constexpr size_t FINDING_LIMIT = 200;

// An exact, case-sensitive match against the known keys.
bool isKey(std::string_view key) {
    return std::find(std::begin(SETTINGS_KEYS), std::end(SETTINGS_KEYS), key) !=
           std::end(SETTINGS_KEYS);
}

// RRGGBB of a colour, as the settings file writes it.
std::string hexColor(Color32 color) {
    // Color32 keeps red in the low byte, then green, then blue, so the bytes print low first:
    // 0xFF3366 prints as 6633FF.
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", color & 0xFF, color >> 8 & 0xFF,
                  color >> 16 & 0xFF);
    return text;
}

// The alpha byte set on every colour read from the file.
constexpr Color32 OPAQUE = 0xFF000000;

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}
// Space, and tab through CR (tab, LF, VT, FF, CR), the same set as isspace in the C locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Used to guess what a near-miss key or boolean meant: " TRUE " becomes "true".
std::string lowerTrimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The pair being read: its text as the module keeps it, and how long it really was.
struct Pair {
    // At most KEY_LIMIT characters are kept; keyLength counts every one, so apply can tell a cut
    // key.
    std::string key;
    std::string value;
    size_t keyLength = 0;
    size_t valueLength = 0;
    // The line of the pair's first byte that is not CR or LF; 0 until that byte is read.
    int line = 0;
};

// Reads a settings file through its BlockSource in BLOCK_SIZE blocks, keeping the same state
// across blocks as the module's reader, and gathers findings and the resulting SettingsOutcome;
// run is called once.
class SettingsReader {
  public:
    SettingsReader(std::string_view file, BlockSource source, uint64_t size)
        : file_(file), source_(std::move(source)), size_(size) {
        lineStarts_.push_back(0);
    }

    // Walks blocks from offset 0 until one comes back empty or begins with NUL, feeds each byte
    // before any NUL to the key and value states, then handles the last unfinished pair and the
    // fix-ups.
    SettingsReading run() {
        bool inValue = false;
        Pair pair;
        std::string text;
        for (uint64_t start = 0;; start += BLOCK_SIZE) {
            // text owns the block's bytes, so block can view them until the next read replaces
            // them.
            text = source_(start, BLOCK_SIZE);
            const std::string_view block = text;
            // Line starts are noted over the whole block, bytes after a NUL included, so offsets
            // in later blocks map to the right line.
            noteLineStarts(start, block);
            if (block.empty() || block.front() == '\0') {
                if (!block.empty()) {
                    add(lineAt(start), Severity::Problem,
                        "a NUL byte starts a 100-byte block: the module stops reading here, and "
                        "the " +
                            std::to_string(size_ - start) + " bytes from here on are never read");
                }
                break;
            }
            // A NUL inside a block cuts only that block: the next block is read as usual, the pair
            // in progress carrying on.
            const size_t nul = block.find('\0');
            if (nul != std::string_view::npos) {
                add(lineAt(start + nul), Severity::Problem,
                    "a NUL byte: the module skips the rest of its 100-byte block (bytes " +
                        std::to_string(start + nul) + " to " +
                        std::to_string(start + block.size() - 1) + ")");
            }
            // With no NUL, nul is npos, the largest size_t, so the minimum is the block's own
            // length.
            for (size_t i = 0; i < std::min(nul, block.size()); ++i) {
                const char c = block[i];
                const uint64_t offset = start + i;
                // Only a byte that is not a line end sets the pair's line, so blank lines between
                // pairs do not move it.
                if (pair.line == 0 && !isLineEnd(c)) {
                    pair.line = lineAt(offset);
                }
                if (!inValue) {
                    // A line end before any "=" drops the pair; a finding is made only when there
                    // was a key, so blank lines pass without one.
                    if (isLineEnd(c)) {
                        if (pair.keyLength > 0) {
                            add(pair.line, Severity::Problem,
                                "no \"=\" in this line: the module ignores it");
                        }
                        pair = Pair{};
                    } else if (c == '=') {
                        inValue = true;
                    } else {
                        ++pair.keyLength;
                        if (pair.key.size() < KEY_LIMIT) {
                            pair.key += c;
                        }
                    }
                } else if (isLineEnd(c)) {
                    // A line end after "=" applies the pair, even when the value is empty.
                    apply(pair);
                    pair = Pair{};
                    inValue = false;
                } else {
                    ++pair.valueLength;
                    if (pair.value.size() < VALUE_LIMIT) {
                        pair.value += c;
                    }
                }
            }
        }
        // At end of file a pair still in its key is reported, then applied below with an empty
        // value.
        if (!inValue && pair.keyLength > 0) {
            add(pair.line, Severity::Problem,
                "the last line has no \"=\" and no line end: unlike any other such line, the "
                "module applies it, "
                "with an empty value");
        }
        if (inValue || pair.keyLength > 0) {
            apply(pair);
        }
        // unshown_ counts what add dropped past FINDING_LIMIT; this summary is pushed directly, so
        // it always appears.
        if (unshown_ > 0) {
            findings_.push_back({std::string(file_), 0, Severity::Problem,
                                 std::to_string(unshown_) + " more findings are not shown"});
        }
        // The module's fix-ups after the last line.
        if (outcome_.name.empty()) {
            outcome_.name = DEFAULT_NAME;
        }
        if (outcome_.showButtons == 0) {
            outcome_.showButtons = DEFAULT_SHOW_BUTTONS;
        }
        return {std::move(findings_), std::move(outcome_)};
    }

  private:
    // Lines start after a CR or LF, a CR right before an LF not counting; a CR that ends one
    // block waits for the next to know.
    void noteLineStarts(uint64_t start, std::string_view block) {
        for (size_t i = 0; i < block.size(); ++i) {
            const uint64_t offset = start + i;
            // An LF right after a CR moves the start the CR recorded instead of adding one, and
            // lastWasCr_ carries the CR across a block boundary: "a\r\nb" gives starts 0 and 3.
            if (block[i] == '\n' && offset > 0 && lastWasCr_) {
                lineStarts_.back() = offset + 1;
            } else if (isLineEnd(block[i])) {
                lineStarts_.push_back(offset + 1);
            }
            lastWasCr_ = block[i] == '\r';
        }
    }

    int lineAt(uint64_t offset) const {
        return static_cast<int>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
                                lineStarts_.begin());
    }

    // Past FINDING_LIMIT only the count of dropped findings grows.
    void add(int line, Severity severity, std::string message) {
        if (findings_.size() >= FINDING_LIMIT) {
            ++unshown_;
            return;
        }
        findings_.push_back({std::string(file_), line, severity, std::move(message)});
    }

    // An over-long key matches nothing and an unknown key is ignored, both ending here; a known
    // key gets length and repeat notes, then its own check sets its outcome field, a repeated key
    // overwriting the earlier one.
    void apply(const Pair& pair) {
        if (pair.keyLength > KEY_LIMIT) {
            add(pair.line, Severity::Problem,
                "the key is " + std::to_string(pair.keyLength) +
                    " characters long: only its first 20 count, so it matches no key and the line "
                    "is ignored");
            return;
        }
        if (!isKey(pair.key)) {
            unknownKey(pair);
            return;
        }
        if (pair.valueLength > VALUE_LIMIT) {
            add(pair.line, Severity::Problem,
                "the value is " + std::to_string(pair.valueLength) +
                    " characters long: only its first " + std::to_string(VALUE_LIMIT) + " count (" +
                    shown(pair.value) + ")");
        }
        // lines_ keeps only the latest line of each key, so a third copy names the second.
        if (const auto earlier = lines_.find(pair.key); earlier != lines_.end()) {
            add(pair.line, Severity::Note,
                shown(pair.key) + " again: this line replaces line " +
                    std::to_string(earlier->second));
        }
        lines_[pair.key] = pair.line;

        const std::string& value = pair.value;
        const int line = pair.line;
        // Each branch writes one outcome field; any key that passed isKey and is not named above
        // falls to the text colour.
        if (pair.key == KEY_NAME) {
            checkName(line, value);
            // The name is cut by bytes, not characters, which is why its characters are checked on
            // the cut part.
            outcome_.name = value.substr(0, MAX_NAME_LENGTH);
        } else if (pair.key == KEY_PICTURE_BORDER) {
            checkTrue(line, pair.key, value);
            outcome_.pictureBorder = value == VALUE_TRUE;
        } else if (pair.key == KEY_SWITCH_ON_PRESS) {
            checkTrue(line, pair.key, value);
            outcome_.switchOnPress = value == VALUE_TRUE;
        } else if (pair.key == KEY_SHOW_BUTTONS) {
            outcome_.showButtons = checkButtons(line, value);
        } else if (pair.key == KEY_GUI_X) {
            outcome_.guiX = checkPosition(line, value, MAX_GUI_X);
        } else if (pair.key == KEY_GUI_Y) {
            outcome_.guiY = checkPosition(line, value, MAX_GUI_Y);
        } else if (pair.key == KEY_BORDER_COLOR) {
            outcome_.borderColor = checkColor(line, value, DEFAULT_BORDER_COLOR);
        } else if (pair.key == KEY_BOX_COLOR) {
            outcome_.boxColor = checkColor(line, value, DEFAULT_BOX_COLOR);
        } else {
            outcome_.textColor = checkColor(line, value, DEFAULT_TEXT_COLOR);
        }
    }

    // A suggestion is added only when trimming and lower-casing the typed key gives a known key.
    void unknownKey(const Pair& pair) {
        if (pair.key.empty()) {
            add(pair.line, Severity::Problem,
                "nothing before the \"=\": the module ignores the line");
            return;
        }
        std::string message = "unknown key " + shown(pair.key) + ": the module ignores the line";
        const std::string meant = lowerTrimmed(pair.key);
        if (isKey(meant)) {
            message +=
                "; did you mean " + shown(meant) + "? Keys are exact: letter case and spaces count";
        }
        add(pair.line, Severity::Problem, message);
    }

    void checkName(int line, const std::string& value) {
        if (value.empty()) {
            add(line, Severity::Problem, "empty name: shown as \"?\"");
        } else if (value.size() > MAX_NAME_LENGTH) {
            add(line, Severity::Problem,
                "the name has " + std::to_string(value.size()) + " bytes: only the first " +
                    std::to_string(MAX_NAME_LENGTH) + " are shown (" +
                    shown(value.substr(0, MAX_NAME_LENGTH)) + ")");
        }
        // Only the bytes kept after the cut are looked at for characters.
        checkNameCharacters(line, value.substr(0, MAX_NAME_LENGTH));
    }

    // The console draws each byte of a name with its own glyph. Text typed on a PC is UTF-8,
    // whose letters beyond ASCII take two to four bytes: each of them shows as another glyph.
    void checkNameCharacters(int line, const std::string& name) {
        // Printable ASCII, 0x20 to 0x7E, draws as typed, so nothing is said.
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (plain) {
            return;
        }
        const std::string drawn = "\"" + companion::drawnText(name) + "\"";
        // The cut after 15 bytes may fall inside a character: a lead byte and fewer
        // continuation bytes than it announces end the name.
        size_t cut = 0;
        // Looks back at most three bytes for a lead byte whose character the cut left short: a
        // name ending in E2 82 gives cut 2, as E2 announces three bytes, and those two bytes are
        // left out of the decoding.
        for (size_t back = 1; back <= 3 && back <= name.size(); ++back) {
            const auto byte = static_cast<unsigned char>(name[name.size() - back]);
            const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
            if (byte >= 0xC2 && byte <= 0xF4 && length > back) {
                cut = back;
                break;
            }
            if (byte < 0x80 || byte > 0xBF) {
                break;  // not inside a character
            }
        }
        const auto characters =
            companion::decodeUtf8(std::string_view(name).substr(0, name.size() - cut));
        // The name counts as UTF-8 only when the rest decodes and either a character was cut or
        // one is beyond ASCII; otherwise only the drawn form is shown.
        const bool utf8 =
            characters && (cut > 0 || std::any_of(characters->begin(), characters->end(),
                                                  [](char32_t c) { return c >= 0x80; }));
        if (!utf8) {
            add(line, Severity::Note,
                "bytes outside printable ASCII: the console draws the name as " + drawn);
            return;
        }
        std::string typed;
        std::string advice;
        std::u32string seen;
        // typed rebuilds the decoded text; each distinct non-ASCII character gets advice once,
        // with the font glyph that stands for it when glyphOf finds one.
        for (const char32_t c : *characters) {
            typed += companion::utf8(c);
            if (c < 0x80 || seen.find(c) != std::u32string::npos) {
                continue;
            }
            seen += c;
            advice += "; " + companion::utf8(c);
            if (const auto glyph = companion::glyphOf(c)) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", *glyph);
                advice += std::string(" is the font's glyph ") + code + " (that one byte)";
            } else {
                advice += " has no glyph in the font";
            }
        }
        add(line, Severity::Problem,
            "the name is UTF-8 text, \"" + typed +
                "\", but the console draws each byte with its own glyph: " + drawn + advice);
    }

    Color32 checkColor(int line, const std::string& value, Color32 fallback) {
        // Anything but exactly six characters, a trailing space included, falls back to the key's
        // default with no further reading.
        if (value.size() != 6) {
            std::string message =
                "the colour " + shown(value) + " has " + std::to_string(value.size()) +
                " characters, not the 6 of RRGGBB: the default " + hexColor(fallback) + " is used";
            if (!value.empty() && isSpace(value.back())) {
                message += " (it ends with a space)";
            }
            add(line, Severity::Problem, message);
            return fallback;
        }
        std::string read;
        std::string rejected;
        for (const char c : value) {
            // Characters that are not hex digits read as 0 and lower-case digits are upper-cased,
            // so "ffxx00" reads as FF0000.
            read += isHexDigit(c) ? static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c) : '0';
            if (!isHexDigit(c)) {
                rejected += c;
            }
        }
        if (!rejected.empty()) {
            add(line, Severity::Problem,
                shown(rejected) +
                    (rejected.size() == 1 ? " is not a hexadecimal digit"
                                          : " are not hexadecimal digits") +
                    " and " + (rejected.size() == 1 ? "reads" : "read") + " as 0: the colour is " +
                    read);
        }
        const auto byte = [&read](size_t at) {
            return std::stoul(read.substr(at, 2), nullptr, 16);
        };
        // The first pair (red) goes to the low byte, green to the next and blue to the third,
        // under OPAQUE's alpha: "336699" gives 0xFF996633.
        return OPAQUE | static_cast<Color32>(byte(4) << 16 | byte(2) << 8 | byte(0));
    }

    // Only the exact text "true" is on: values that look like a yes are a problem, recognised
    // no-words pass silently, and anything else gets a note.
    void checkTrue(int line, const std::string& key, const std::string& value) {
        if (value == "true") {
            return;
        }
        const std::string meaning = key == KEY_PICTURE_BORDER
                                        ? "the picture gets no frame"
                                        : "the overlay switches when the show buttons are released";
        const std::string normal = lowerTrimmed(value);
        if (normal == "true" || normal == "1" || normal == "yes" || normal == "on") {
            add(line, Severity::Problem,
                shown(value) +
                    " is not exactly \"true\" (letter case and spaces count): " + meaning);
        } else if (normal != "false" && normal != "0" && normal != "no" && normal != "off") {
            add(line, Severity::Note, "anything but \"true\" means off: " + meaning);
        }
    }

    // The buttons the letters name.
    ButtonMask checkButtons(int line, const std::string& value) {
        // One bit per letter counted from FIRST_LETTER, so repeats are spotted and the set maps to
        // buttons after the loop.
        uint32_t letters = 0;
        std::string ignored;
        std::string repeated;
        for (const char c : value) {
            if (c >= FIRST_LETTER && c < FIRST_LETTER + LETTER_COUNT) {
                const uint32_t bit = 1u << (c - FIRST_LETTER);
                if ((letters & bit) != 0 && repeated.find(c) == std::string::npos) {
                    repeated += c;
                }
                letters |= bit;
            } else if (ignored.find(c) == std::string::npos) {
                ignored += c;
            }
        }
        if (!ignored.empty()) {
            const bool lowerLetters = std::any_of(ignored.begin(), ignored.end(),
                                                  [](char c) { return c >= 'a' && c <= 'l'; });
            add(line, Severity::Problem,
                shown(ignored) + " name" + (ignored.size() == 1 ? "s" : "") +
                    " no button and add nothing: only the upper-case letters A to L count" +
                    (lowerLetters ? " (write them in upper case)" : ""));
        }
        if (!repeated.empty()) {
            add(line, Severity::Note,
                "letters given more than once add nothing: " + shown(repeated));
        }
        constexpr uint32_t LETTER_F = 1u << ('F' - 'A');
        constexpr uint32_t LETTER_H = 1u << ('H' - 'A');
        if ((letters & LETTER_H) != 0) {
            add(line, Severity::Note,
                std::string("H is Cross, the same button as F") +
                    ((letters & LETTER_F) != 0 ? ", so it adds nothing" : "") +
                    "; no letter gives Circle");
        }
        // With no letters the mask returned is 0, which run's fix-up replaces with
        // DEFAULT_SHOW_BUTTONS.
        if (letters == 0) {
            add(line, Severity::Problem, "no button letters: the overlay opens with Square (G)");
        }
        // Each letter in the set adds its entry of LETTER_BUTTONS to the mask.
        ButtonMask buttons = 0;
        for (int letter = 0; letter < LETTER_COUNT; ++letter) {
            if ((letters & 1u << letter) != 0) {
                buttons |= LETTER_BUTTONS[letter];
            }
        }
        // When triggerTrap gives a reason it is reported, but the buttons are still returned as
        // read.
        if (const auto trap = triggerTrap(buttons)) {
            add(line, Severity::Problem,
                "the show buttons hold " + buttonNames(buttons) + ": " + *trap +
                    "; choose buttons without L and R");
        }
        return buttons;
    }

    // What the module makes of a position value: strtol's number, 0 moved to MIN_GUI, and
    // anything beyond `largest` taken as unsigned, negatives included, moved to `largest`.
    int32_t checkPosition(int line, const std::string& value, int32_t largest) {
        // Follows strtol: leading spaces, one optional sign, then decimal digits.
        size_t i = 0;
        while (i < value.size() && isSpace(value[i])) {
            ++i;
        }
        bool negative = false;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
            negative = value[i] == '-';
            ++i;
        }
        const size_t digitsStart = i;
        int64_t magnitude = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
            // The magnitude is capped at 2^32 so a long run of digits cannot overflow int64; the
            // cap is still beyond the 32-bit range either way.
            magnitude = std::min<int64_t>(magnitude * 10 + (value[i] - '0'), int64_t{1} << 32);
        }
        const std::string largestText = std::to_string(largest);
        const std::string smallestText = std::to_string(MIN_GUI);
        // No digits after the optional sign reads as 0, with the result of 0.
        if (i == digitsStart) {
            add(line, Severity::Problem,
                "no number: read as 0, which puts the overlay at " + smallestText);
            return MIN_GUI;
        }
        if (i < value.size()) {
            add(line, Severity::Problem,
                "only " + shown(value.substr(0, i)) + " is read as the number; " +
                    shown(value.substr(i)) + " after it is ignored");
        }
        const int64_t number = negative ? -magnitude : magnitude;
        // Tests run out of range, then negative, then 0, then above largest: "-5" goes to largest,
        // "0" to MIN_GUI, and a number above largest to largest.
        if (number > INT32_MAX || number < INT32_MIN) {
            add(line, Severity::Problem,
                "the number is beyond the 32-bit range: the overlay goes to " + largestText);
            return largest;
        }
        if (number < 0) {
            add(line, Severity::Problem,
                "negative positions count as too large: the overlay goes to " + largestText);
            return largest;
        }
        if (number == 0) {
            add(line, Severity::Note, "0 puts the overlay at " + smallestText);
            return MIN_GUI;
        }
        if (number > largest) {
            add(line, Severity::Problem,
                std::to_string(number) + " would put the overlay off the screen: it goes to " +
                    largestText);
            return largest;
        }
        return static_cast<int32_t>(number);
    }

    // A view of the caller's file name, which must outlive the reader.
    std::string_view file_;
    BlockSource source_;
    uint64_t size_;
    // Sorted offsets where each line starts, the first always 0.
    std::vector<uint64_t> lineStarts_;
    bool lastWasCr_ = false;
    uint64_t unshown_ = 0;
    // The latest line of each applied key, for the repeat note.
    std::map<std::string, int> lines_;
    std::vector<Finding> findings_;
    SettingsOutcome outcome_;
};

}  // namespace

// Serves blocks out of the bytes; a start at or past their end gives an empty block, which ends
// the reading.
SettingsReading readSettings(std::string_view file, std::string_view bytes) {
    const auto source = [bytes](uint64_t start, size_t length) {
        return start < bytes.size() ? std::string(bytes.substr(start, length)) : std::string();
    };
    return SettingsReader(file, source, bytes.size()).run();
}

SettingsReading readSettings(std::string_view file, BlockSource source, uint64_t size) {
    return SettingsReader(file, std::move(source), size).run();
}

std::vector<Finding> checkSettings(std::string_view file, std::string_view bytes) {
    return readSettings(file, bytes).findings;
}

std::vector<Finding> checkSettings(std::string_view file, BlockSource source, uint64_t size) {
    return readSettings(file, std::move(source), size).findings;
}

}  // namespace quern::check
