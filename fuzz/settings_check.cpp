// The settings reader against the profile record's invariants and against a second, plain
// reading of the file rules written with std::string: line ends, the first "=", the 20 and 30
// character cuts, the 100-byte blocks whose first NUL ends their text, the nine keys and the
// final fix-ups.
#include <algorithm>
#include <cstring>
#include <string>

#include "check_support.h"
#include "checks.h"
#include "console.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"

namespace fuzz_checks {

namespace {

constexpr size_t BLOCK = 100;
constexpr size_t KEY_KEPT = 20;
constexpr size_t VALUE_KEPT = 30;
constexpr size_t NAME_KEPT = 15;
constexpr int32_t MAX_X = 353;
constexpr int32_t MAX_Y = 215;
constexpr uint32_t OPAQUE = 0xFF000000;
constexpr uint32_t SQUARE = 0x8000;

// ctrl-show letters A to L; H is Cross again, and nothing gives Circle.
constexpr uint32_t LETTERS[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x4000,
                                  0x8000, 0x4000, 0x0100, 0x0200, 0x0008, 0x0001};
constexpr uint32_t LETTER_BITS = 0x0010 | 0x0040 | 0x0080 | 0x0020 | 0x1000 | 0x4000 | 0x8000 |
                                 0x0100 | 0x0200 | 0x0008 | 0x0001;

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

uint32_t expectedColor(const std::string& text, uint32_t fallback) {
    if (text.size() != 6) {
        return fallback;
    }
    const auto byte = [&](size_t at) {
        return static_cast<uint32_t>(hexValue(text[at]) * 16 + hexValue(text[at + 1]));
    };
    return OPAQUE | byte(4) << 16 | byte(2) << 8 | byte(0);
}

uint32_t expectedButtons(const std::string& text) {
    uint32_t mask = 0;
    for (const char c : text) {
        if (c >= 'A' && c <= 'L') {
            mask |= LETTERS[c - 'A'];
        }
    }
    return mask;
}

// White space, one sign, digits; beyond the 32-bit range the nearest limit. Then 0 gives 1, and
// anything above `limit` taken as unsigned, every negative number included, gives `limit`.
int32_t expectedPosition(const std::string& text, int32_t limit) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), int64_t{1} << 32);
    }
    const int64_t number =
        std::clamp<int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX);
    if (number == 0) {
        return 1;
    }
    if (static_cast<uint32_t>(number) > static_cast<uint32_t>(limit)) {
        return limit;
    }
    return static_cast<int32_t>(number);
}

struct ExpectedEntry {
    uint32_t borderColor = 0xFF000000;
    uint32_t boxColor = 0xFFFFFFFF;
    uint32_t textColor = 0xFF000000;
    int32_t guiX = MAX_X;
    int32_t guiY = MAX_Y;
    uint32_t showButtons = 0;
    uint8_t switchOnPress = 0;
    uint8_t pictureBorder = 1;
    std::string name = "?";

    void apply(const std::string& key, const std::string& value) {
        if (key == "name") {
            name = value.substr(0, NAME_KEPT);
        } else if (key == "color-border") {
            borderColor = expectedColor(value, 0xFF000000);
        } else if (key == "color-box") {
            boxColor = expectedColor(value, 0xFFFFFFFF);
        } else if (key == "color-text") {
            textColor = expectedColor(value, 0xFF000000);
        } else if (key == "img-border") {
            pictureBorder = value == "true";
        } else if (key == "ctrl-show") {
            showButtons = expectedButtons(value);
        } else if (key == "gui-x") {
            guiX = expectedPosition(value, MAX_X);
        } else if (key == "gui-y") {
            guiY = expectedPosition(value, MAX_Y);
        } else if (key == "ctrl-switch") {
            switchOnPress = value == "true";
        }
    }
};

ExpectedEntry expectedEntry(std::span<const uint8_t> file) {
    ExpectedEntry entry;
    std::string key;
    std::string value;
    bool inValue = false;
    for (size_t start = 0; start < file.size() && file[start] != 0; start += BLOCK) {
        const size_t end = std::min(file.size(), start + BLOCK);
        for (size_t i = start; i < end && file[i] != 0; ++i) {
            const char c = static_cast<char>(file[i]);
            if (c == '\r' || c == '\n') {
                if (inValue) {
                    entry.apply(key, value);
                }
                key.clear();
                value.clear();
                inValue = false;
            } else if (!inValue && c == '=') {
                inValue = true;
            } else if (!inValue) {
                if (key.size() < KEY_KEPT) {
                    key += c;
                }
            } else if (value.size() < VALUE_KEPT) {
                value += c;
            }
        }
    }
    // The pending pair counts at the end of the file, even from a line without "=".
    entry.apply(key, value);
    if (entry.name.empty()) {
        entry.name.assign(1, '?');  // not = "?": a false -Wrestrict of g++ 12 at -O3
    }
    if (entry.showButtons == 0) {
        entry.showButtons = SQUARE;
    }
    return entry;
}

void checkInvariants(Failures& failures, const Profile& p) {
    failures.expect(p.present == 1, "present must be 1");
    const size_t nameLength = strnlen(p.name, sizeof p.name);
    failures.expect(nameLength >= 1 && nameLength <= NAME_KEPT,
                    "name must have 1 to 15 characters and its NUL");
    failures.expect(p.guiX >= 1 && p.guiX <= MAX_X, "guiX must lie in 1..353");
    failures.expect(p.guiY >= 1 && p.guiY <= MAX_Y, "guiY must lie in 1..215");
    failures.expect(p.showButtons != 0, "showButtons must never be 0");
    failures.expect((p.showButtons & ~LETTER_BITS) == 0,
                    "showButtons must hold only bits of the letter table");
    failures.expect(p.switchOnPress <= 1, "switchOnPress must be 0 or 1");
    failures.expect(p.pictureBorder <= 1, "pictureBorder must be 0 or 1");
    failures.expect((p.borderColor & OPAQUE) == OPAQUE, "borderColor must be opaque");
    failures.expect((p.boxColor & OPAQUE) == OPAQUE, "boxColor must be opaque");
    failures.expect((p.textColor & OPAQUE) == OPAQUE, "textColor must be opaque");
    failures.expect(strnlen(p.folder, sizeof p.folder) < sizeof p.folder &&
                        std::strcmp(p.folder, "SAVEDATA") == 0,
                    "folder must be \"SAVEDATA\"");
}

void checkAgainstExpected(Failures& failures, const Profile& p, const ExpectedEntry& e) {
    failures.expectEqual("borderColor", p.borderColor, e.borderColor);
    failures.expectEqual("boxColor", p.boxColor, e.boxColor);
    failures.expectEqual("textColor", p.textColor, e.textColor);
    failures.expectEqual("guiX", p.guiX, e.guiX);
    failures.expectEqual("guiY", p.guiY, e.guiY);
    failures.expectEqual("showButtons", p.showButtons, e.showButtons);
    failures.expectEqual("switchOnPress", int(p.switchOnPress), int(e.switchOnPress));
    failures.expectEqual("pictureBorder", int(p.pictureBorder), int(e.pictureBorder));
    failures.expectEqual("name", std::string(p.name, strnlen(p.name, sizeof p.name)), e.name);
}

// The raw input, up to its first NUL, as the text of a value.
void checkParsers(Failures& failures, std::span<const uint8_t> input) {
    const std::string text(reinterpret_cast<const char*>(input.data()),
                           std::find(input.begin(), input.end(), uint8_t{0}) - input.begin());
    constexpr uint32_t FALLBACK = 0x00C0FFEE;  // transparent: only a refused text gives it
    const uint32_t color = parseColor(text.c_str(), FALLBACK);
    failures.expect(
        text.size() == 6 ? (color & OPAQUE) == OPAQUE : color == FALLBACK,
        "parseColor: six characters give an opaque colour, any other length the fallback");
    failures.expectEqual("parseColor", color, expectedColor(text, FALLBACK));
    failures.expectEqual("parseColor without a text", parseColor(nullptr, FALLBACK), FALLBACK);
    const uint32_t mask = parseButtonLetters(text.c_str());
    failures.expect((mask & ~LETTER_BITS) == 0,
                    "parseButtonLetters must give only bits of the letter table");
    failures.expectEqual("parseButtonLetters", mask, expectedButtons(text));
}

}  // namespace

std::string checkSettingsFile(sim::Console& console, std::span<const uint8_t> input) {
    writeFile(console.stick().root() / "PSP/SAVEDATA/XELQ20110315/profile.infos", input);
    // Stale bytes in every field, so that one the loader forgets to set shows.
    std::memset(&profileTable[0], 0xA5, sizeof(Profile));
    console.trace().clear();
    loadProfile("SAVEDATA", 0);

    Failures failures;
    checkInvariants(failures, profileTable[0]);
    checkAgainstExpected(failures, profileTable[0], expectedEntry(input));
    checkParsers(failures, input);
    const auto& trace = console.trace();
    failures.expectEqual("opens", trace.count(sim::Call::IoOpen), 1u);
    failures.expectEqual("closes", trace.count(sim::Call::IoClose), 1u);
    failures.expect(trace.count(sim::Call::IoRead) <= input.size() / BLOCK + 2,
                    "the file is read in blocks of 100 bytes and no further than its end");
    failures.expectEqual("descriptors left open", console.stick().openDescriptorCount(), 0u);
    return failures.text();
}

}  // namespace fuzz_checks
