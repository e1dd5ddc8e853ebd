// Reads profile.infos the way the module does (100-byte blocks, the key and value state
// machine, the end-of-file rule) and says what each line comes to.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "check.h"
#include "text.h"

namespace quern::check {

namespace {

// The source is asked for this many bytes at a time, and a NUL's effect ends at the edge of its
// block: a NUL at offset 130 costs bytes 130 to 199 only.
constexpr size_t BLOCK_SIZE = 100;
// A key keeps at most this many characters; apply refuses any key whose full length, counted in
// keyLength, is over it, so a 21-character key never matches even if its first 20 spell one.
constexpr size_t KEY_LIMIT = 20;
// Values are cut to this many characters before any check sees them; the full length is still
// counted for the finding.
constexpr size_t VALUE_LIMIT = 30;
constexpr size_t NAME_LIMIT = 15;
// A huge file of bad lines would say the same thing millions of times.
constexpr size_t FINDING_LIMIT = 200;

// apply compares the key as read to these exactly: "Name" or "gui-x " match nothing and go to
// unknownKey.
constexpr std::array<std::string_view, 9> KEYS = {"name",       "color-border", "color-box",
                                                  "color-text", "img-border",   "ctrl-show",
                                                  "gui-x",      "gui-y",        "ctrl-switch"};

struct ColorKey {
    std::string_view key;
    std::string_view fallback;
};
// apply sends to checkColor only the keys of KEYS that no other branch takes, which are exactly
// these three, so the lookup there always finds an entry.
constexpr std::array<ColorKey, 3> COLOR_KEYS = {
    {{"color-border", "000000"}, {"color-box", "FFFFFF"}, {"color-text", "000000"}}};

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}
// Space and the codes from tab through carriage return (tab, LF, VT, FF, CR), decided without the
// C locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Folds only ASCII A to Z and strips isSpace characters from both ends, so " Gui-X " becomes
// "gui-x"; used only to suggest a key or to spot a near-miss for "true".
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
    std::string key;
    std::string value;
    size_t keyLength = 0;
    size_t valueLength = 0;
    // The 1-based line of the pair's first byte that is not a line end, 0 until one is read; every
    // finding for the pair carries it.
    int line = 0;
};

class SettingsReader {
  public:
    SettingsReader(std::string_view file, BlockSource source, uint64_t size)
        : file_(file), source_(std::move(source)), size_(size) {
        lineStarts_.push_back(0);
    }

    std::vector<Finding> run() {
        // Before an "=" bytes go to the key, after it to the value; a line end closes the pair
        // either way.
        bool inValue = false;
        Pair pair;
        std::string text;
        // Offsets advance by BLOCK_SIZE whatever the source returned, so offsets and line numbers
        // are right only if the source gives full blocks until the file's end.
        for (uint64_t start = 0;; start += BLOCK_SIZE) {
            text = source_(start, BLOCK_SIZE);
            const std::string_view block = text;
            // Line starts are noted for the whole block before any NUL is looked at, so lines
            // after a skipped stretch keep their true numbers.
            noteLineStarts(start, block);
            // An empty block is the file's end. A block whose first byte is NUL ends reading too:
            // with a 1000-byte file and a NUL at offset 300, the finding says 700 bytes are never
            // read.
            if (block.empty() || block.front() == '\0') {
                if (!block.empty()) {
                    add(lineAt(start), Severity::Problem,
                        "a NUL byte starts a 100-byte block: the module stops reading here, and "
                        "the " +
                            std::to_string(size_ - start) + " bytes from here on are never read");
                }
                break;
            }
            // A NUL elsewhere costs only the rest of its block; the state machine carries on in
            // the next block with the pair it was reading.
            const size_t nul = block.find('\0');
            if (nul != std::string_view::npos) {
                add(lineAt(start + nul), Severity::Problem,
                    "a NUL byte: the module skips the rest of its 100-byte block (bytes " +
                        std::to_string(start + nul) + " to " +
                        std::to_string(start + block.size() - 1) + ")");
            }
            // npos is the largest size_t, so with no NUL the min is the block's size and every
            // byte is read.
            for (size_t i = 0; i < std::min(nul, block.size()); ++i) {
                const char c = block[i];
                const uint64_t offset = start + i;
                if (pair.line == 0 && !isLineEnd(c)) {
                    pair.line = lineAt(offset);
                }
                if (!inValue) {
                    if (isLineEnd(c)) {
                        // An empty line has keyLength 0 and is dropped without a finding; a line
                        // with text and no "=" is dropped with one.
                        if (pair.keyLength > 0) {
                            add(pair.line, Severity::Problem,
                                "no \"=\" in this line: the module ignores it");
                        }
                        pair = Pair{};
                    } else if (c == '=') {
                        // Only the first "=" changes state; in the value every byte but a line end
                        // is kept, so "name=a=b" gives the value "a=b".
                        inValue = true;
                    } else {
                        ++pair.keyLength;
                        if (pair.key.size() < KEY_LIMIT) {
                            pair.key += c;
                        }
                    }
                } else if (isLineEnd(c)) {
                    // A pair is applied at its line end even when its value is empty, as in
                    // "gui-x=".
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
        // Only at the file's end is a pair without "=" applied, with an empty value; the same text
        // followed by a line end is dropped.
        if (!inValue && pair.keyLength > 0) {
            add(pair.line, Severity::Problem,
                "the last line has no \"=\" and no line end: unlike any other such line, the "
                "module applies it, "
                "with an empty value");
        }
        if (inValue || pair.keyLength > 0) {
            apply(pair);
        }
        if (unshown_ > 0) {
            findings_.push_back({std::string(file_), 0, Severity::Problem,
                                 std::to_string(unshown_) + " more findings are not shown"});
        }
        return std::move(findings_);
    }

  private:
    // Lines start after a CR or LF, a CR right before an LF not counting; a CR that ends one
    // block waits for the next to know.
    void noteLineStarts(uint64_t start, std::string_view block) {
        // lastWasCr_ survives between calls, so a CR ending one block and an LF opening the next
        // still make one line end.
        for (size_t i = 0; i < block.size(); ++i) {
            const uint64_t offset = start + i;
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

    void add(int line, Severity severity, std::string message) {
        if (findings_.size() >= FINDING_LIMIT) {
            ++unshown_;
            return;
        }
        findings_.push_back({std::string(file_), line, severity, std::move(message)});
    }

    void apply(const Pair& pair) {
        // A too-long key ends the checks for the line; a too-long value below does not, and the
        // cut value is still checked.
        if (pair.keyLength > KEY_LIMIT) {
            add(pair.line, Severity::Problem,
                "the key is " + std::to_string(pair.keyLength) +
                    " characters long: only its first 20 count, so it matches no key and the line "
                    "is ignored");
            return;
        }
        if (std::find(KEYS.begin(), KEYS.end(), pair.key) == KEYS.end()) {
            unknownKey(pair);
            return;
        }
        if (pair.valueLength > VALUE_LIMIT) {
            add(pair.line, Severity::Problem,
                "the value is " + std::to_string(pair.valueLength) +
                    " characters long: only its first 30 count (" + shown(pair.value) + ")");
        }
        // lines_ holds the last line of each key, so a third "name" line names the second as the
        // one it replaces.
        if (const auto earlier = lines_.find(pair.key); earlier != lines_.end()) {
            add(pair.line, Severity::Note,
                shown(pair.key) + " again: this line replaces line " +
                    std::to_string(earlier->second));
        }
        lines_[pair.key] = pair.line;

        const std::string& value = pair.value;
        if (pair.key == "name") {
            checkName(pair.line, value);
        } else if (pair.key == "img-border" || pair.key == "ctrl-switch") {
            checkTrue(pair.line, pair.key, value);
        } else if (pair.key == "ctrl-show") {
            checkButtons(pair.line, value);
        } else if (pair.key == "gui-x") {
            checkPosition(pair.line, value, 353);
        } else if (pair.key == "gui-y") {
            checkPosition(pair.line, value, 215);
        } else {
            checkColor(pair.line, pair.key, value);
        }
    }

    void unknownKey(const Pair& pair) {
        if (pair.key.empty()) {
            add(pair.line, Severity::Problem,
                "nothing before the \"=\": the module ignores the line");
            return;
        }
        std::string message = "unknown key " + shown(pair.key) + ": the module ignores the line";
        // A suggestion is added only when case and surrounding spaces are all that differ:
        // "Color-Box" suggests "color-box", a misspelt key gets none.
        const std::string meant = lowerTrimmed(pair.key);
        if (std::find(KEYS.begin(), KEYS.end(), meant) != KEYS.end()) {
            message +=
                "; did you mean " + shown(meant) + "? Keys are exact: letter case and spaces count";
        }
        add(pair.line, Severity::Problem, message);
    }

    // Lengths are counted in bytes of the already cut value, so a 40-byte name is reported as 30
    // characters.
    void checkName(int line, const std::string& value) {
        if (value.empty()) {
            add(line, Severity::Problem, "empty name: shown as \"?\"");
        } else if (value.size() > NAME_LIMIT) {
            add(line, Severity::Problem,
                "the name has " + std::to_string(value.size()) +
                    " characters: only the first 15 are shown (" +
                    shown(value.substr(0, NAME_LIMIT)) + ")");
        }
    }

    void checkColor(int line, const std::string& key, const std::string& value) {
        const auto color = std::find_if(COLOR_KEYS.begin(), COLOR_KEYS.end(),
                                        [&](const ColorKey& c) { return c.key == key; });
        // Any length but 6 means the fallback whatever the characters: "FFF" and "FFFFFF " with a
        // trailing space both get it.
        if (value.size() != 6) {
            std::string message = "the colour " + shown(value) + " has " +
                                  std::to_string(value.size()) +
                                  " characters, not the 6 of RRGGBB: the default " +
                                  std::string(color->fallback) + " is used";
            if (!value.empty() && isSpace(value.back())) {
                message += " (it ends with a space)";
            }
            add(line, Severity::Problem, message);
            return;
        }
        std::string read;
        std::string rejected;
        // Each non-hex character reads as 0 and lower-case digits show in upper case: "12G4zz"
        // reads as 120400 and names "Gzz" as rejected, a repeated bad character listed each time.
        for (const char c : value) {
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
    }

    void checkTrue(int line, const std::string& key, const std::string& value) {
        if (value == "true") {
            return;
        }
        const std::string meaning = key == "img-border"
                                        ? "the picture gets no frame"
                                        : "the overlay switches when the show buttons are released";
        const std::string normal = lowerTrimmed(value);
        // A word plainly meant as on is a Problem, since it means off; a clear off word gives
        // nothing; any other word only a Note.
        if (normal == "true" || normal == "1" || normal == "yes" || normal == "on") {
            add(line, Severity::Problem,
                shown(value) +
                    " is not exactly \"true\" (letter case and spaces count): " + meaning);
        } else if (normal != "false" && normal != "0" && normal != "no" && normal != "off") {
            add(line, Severity::Note, "anything but \"true\" means off: " + meaning);
        }
    }

    void checkButtons(int line, const std::string& value) {
        uint32_t letters = 0;
        std::string ignored;
        std::string repeated;
        // Letters A to L set bits 0 to 11; ignored and repeated collect each character once, so
        // "GGGx x" yields ignored "x " and repeated "G".
        for (const char c : value) {
            if (c >= 'A' && c <= 'L') {
                const uint32_t bit = 1u << (c - 'A');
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
        if (letters == 0) {
            add(line, Severity::Problem, "no button letters: the overlay opens with Square (G)");
        }
        constexpr uint32_t LETTERS_L_AND_R = 1u << ('I' - 'A') | 1u << ('J' - 'A');
        if ((letters & LETTERS_L_AND_R) == LETTERS_L_AND_R) {
            add(line, Severity::Problem,
                "the show buttons hold L and R together, which is what stops the module: while "
                "this profile is active, the first time the overlay opens the module stops until "
                "the console restarts");
        }
    }

    void checkPosition(int line, const std::string& value, int64_t largest) {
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
            // Clamping at 2^32 keeps a long digit run from overflowing int64 while leaving it
            // beyond the 32-bit range, so "99999999999" still gets the range finding.
            magnitude = std::min<int64_t>(magnitude * 10 + (value[i] - '0'), int64_t{1} << 32);
        }
        const std::string largestText = std::to_string(largest);
        if (i == digitsStart) {
            add(line, Severity::Problem, "no number: read as 0, which puts the overlay at 1");
            return;
        }
        // "12px" reads as 12 with "px" reported; any finding about 12 itself follows.
        if (i < value.size()) {
            add(line, Severity::Problem,
                "only " + shown(value.substr(0, i)) + " is read as the number; " +
                    shown(value.substr(i)) + " after it is ignored");
        }
        const int64_t number = negative ? -magnitude : magnitude;
        // The range test comes first, so "-5000000000" is out of range, while "-2147483648" is in
        // range and falls to the negative rule.
        if (number > INT32_MAX || number < INT32_MIN) {
            add(line, Severity::Problem,
                "the number is beyond the 32-bit range: the overlay goes to " + largestText);
        } else if (number < 0) {
            add(line, Severity::Problem,
                "negative positions count as too large: the overlay goes to " + largestText);
        } else if (number == 0) {
            add(line, Severity::Note, "0 puts the overlay at 1");
        } else if (number > largest) {
            add(line, Severity::Problem,
                std::to_string(number) + " would put the overlay off the screen: it goes to " +
                    largestText);
        }
    }

    std::string_view file_;
    BlockSource source_;
    uint64_t size_;
    std::vector<uint64_t> lineStarts_;
    bool lastWasCr_ = false;
    uint64_t unshown_ = 0;
    std::map<std::string, int> lines_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> checkSettings(std::string_view file, std::string_view bytes) {
    // Past the end the source gives an empty string, which run takes as the file's end.
    const auto source = [bytes](uint64_t start, size_t length) {
        return start < bytes.size() ? std::string(bytes.substr(start, length)) : std::string();
    };
    return SettingsReader(file, source, bytes.size()).run();
}

std::vector<Finding> checkSettings(std::string_view file, BlockSource source, uint64_t size) {
    return SettingsReader(file, std::move(source), size).run();
}

}  // namespace quern::check
