/*
 * Parses button-script text into time-ordered events, and holds the time parsing and formatting
 * the script and the command line use. parseButtonScript cuts the text into lines and feeds each
 * one to a single Parser. The Parser records every fault instead of stopping, and finish() then
 * either throws all faults as one ScriptError or returns the script. Each line starts with an
 * absolute time, or a "+" time relative to the line before, followed by an action and its
 * arguments. Words left over after an action are faults. readButtonScript adds reading a file of
 * limited size.
 */
#include "run/button_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "common/button_names.h"
#include "common/regular_file.h"

namespace quern {

namespace {

// These lists only appear in messages; parsing itself uses buttonByName and the comparisons in
// Parser::line.
constexpr std::string_view BUTTON_LIST =
    "select, start, up, right, down, left, l, r, triangle, circle, cross or square";
constexpr std::string_view ACTION_LIST =
    "hold, tap, press, release, usb on, usb off, sleep, stop or end";
constexpr std::string_view TIME_EXAMPLE = "a time such as 12.5s or 800ms";

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        // Words are runs of non-space characters kept as views into `text`; Parser::line relies on
        // this to find a word's offset within the line.
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string inQuotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

// Digits with an optional fraction, in units of 10^-`fractionDigits` of the unit, or none.
std::optional<uint64_t> parseDecimal(std::string_view text, int fractionDigits) {
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Rejects "" and ".", a trailing dot such as "5.", more than 12 whole digits, and more
    // fraction digits than the unit allows; ".5" is accepted. The 12-digit limit keeps value under
    // 10^18 even with 6 fraction digits, so it fits uint64_t.
    if ((whole.empty() && fraction.empty()) ||
        (dot != std::string_view::npos && fraction.empty()) || whole.size() > 12 ||
        static_cast<int>(fraction.size()) > fractionDigits) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // The fraction is padded with zeros to exactly fractionDigits: "12.5" with 6 gives 12 followed
    // by 5,0,0,0,0,0, which is 12500000.
    for (int i = 0; i < fractionDigits; ++i) {
        const size_t at = static_cast<size_t>(i);
        const char c = at < fraction.size() ? fraction[at] : '0';
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<uint64_t> parseWithUnit(std::string_view text, bool plainIsSeconds) {
    const std::string lower = lowered(text);
    const std::string_view view = lower;
    std::optional<uint64_t> value;
    // "ms" must be tested before "s", because "800ms" also ends in "s". Three fraction digits keep
    // the result in microseconds: "0.25ms" gives 250.
    if (view.ends_with("ms")) {
        value = parseDecimal(view.substr(0, view.size() - 2), 3);
    } else if (view.ends_with("s")) {
        value = parseDecimal(view.substr(0, view.size() - 1), 6);
    } else if (plainIsSeconds) {
        value = parseDecimal(view, 6);
    }
    // An empty result covers a bare number when plainIsSeconds is false, as well as any malformed
    // text; anything later than a day is rejected too.
    if (!value || *value > LATEST_TIME_US) {
        return std::nullopt;
    }
    return value;
}

// Parses "a+b+c"; on failure returns the message.
std::variant<uint32_t, std::string> parseButtons(std::string_view text) {
    uint32_t buttons = 0;
    size_t start = 0;
    for (;;) {
        // Every name between plus signs must be non-empty, so "l++r", "+l" and "l+" all fail. A
        // repeated name just sets the same bit again.
        const size_t plus = text.find('+', start);
        const std::string_view name =
            text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        if (name.empty()) {
            return "expected button names joined by \"+\", such as l+r, got " + inQuotes(text);
        }
        const auto bit = buttonByName(name);
        if (!bit) {
            return "unknown button " + inQuotes(name) + "; expected " + std::string(BUTTON_LIST);
        }
        buttons |= *bit;
        if (plus == std::string_view::npos) {
            return buttons;
        }
        start = plus + 1;
    }
}

class Parser {
  public:
    explicit Parser(std::string_view sourceName) : source_(sourceName) {}

    void line(int number, std::string_view raw) {
        // A comment starts at the first "#" anywhere on the line.
        const std::string_view text = trimmed(raw.substr(0, raw.find('#')));
        const std::vector<std::string_view> words = splitWords(text);
        if (words.empty()) {
            return;
        }
        // After an "end" line, every non-blank line is a fault.
        if (endLine_) {
            fail(number, "nothing may follow the \"end\" of line " + std::to_string(*endLine_));
            return;
        }
        const auto time = parseLineTime(number, words[0]);
        if (!time) {
            return;
        }
        previous_ = *time;  // later lines are held to it even if the rest of this one is bad
        if (words.size() < 2) {
            fail(number, "expected " + std::string(ACTION_LIST) + " after the time");
            return;
        }
        const std::string action = lowered(words[1]);
        // The event's text runs from the action word to the end of the line; the pointer
        // difference works because words are views into `text`.
        const std::string_view doing =
            trimmed(text.substr(static_cast<size_t>(words[1].data() - text.data())));
        // Hold is only a default; each branch sets the real action. The "end" branch leaves it,
        // because that event is never stored.
        ScriptEvent event{*time, ScriptAction::Hold, 0, 0, number, std::string(doing)};
        size_t used = 2;
        if (action == "hold" || action == "release" || action == "tap" || action == "press") {
            if (!parseButtonWords(number, action, words, event, used)) {
                return;
            }
        } else if (action == "stop") {
            event.action = ScriptAction::Stop;
        } else if (action == "sleep") {
            event.action = ScriptAction::Sleep;
        } else if (action == "usb") {
            const std::string state = words.size() > 2 ? lowered(words[2]) : "";
            if (state != "on" && state != "off") {
                fail(number, "expected on or off after usb");
                return;
            }
            event.action = state == "on" ? ScriptAction::UsbOn : ScriptAction::UsbOff;
            used = 3;
        } else if (action == "end") {
            endLine_ = number;
        } else {
            fail(number, "expected " + std::string(ACTION_LIST) + " after the time, got " +
                             inQuotes(words[1]));
            return;
        }
        // A word beyond those the action used is a fault: "1s stop now" reports "now" after "1s
        // stop".
        if (used < words.size()) {
            const std::string_view before =
                trimmed(text.substr(0, static_cast<size_t>(words[used].data() - text.data())));
            fail(number, "unexpected " + inQuotes(words[used]) + " after " + inQuotes(before));
            return;
        }
        // An "end" line sets script_.end instead of adding an event; lastTime() takes the larger
        // of that and the last event.
        if (endLine_) {
            script_.end = *time;
        } else {
            script_.events.push_back(std::move(event));
        }
    }

    ButtonScript finish() {
        if (!errors_.empty()) {
            // The faults are joined by newlines, one "file:line: message" each.
            throw ScriptError(errors_);
        }
        return std::move(script_);
    }

  private:
    std::optional<uint64_t> parseLineTime(int number, std::string_view word) {
        const bool relative = word.starts_with('+');
        const auto offset = parseTime(relative ? word.substr(1) : word);
        if (!offset) {
            // parseSeconds is tried here only to explain the fault: "12" fails parseTime but would
            // read as seconds, so the message names the missing unit.
            const auto unitless = parseSeconds(relative ? word.substr(1) : word);
            if (unitless) {
                fail(number, "expected " + std::string(TIME_EXAMPLE) +
                                 " at the start of the line, got " + inQuotes(word) +
                                 " (the unit s or ms is missing)");
            } else {
                fail(number, "expected " + std::string(TIME_EXAMPLE) +
                                 " (or +250ms after the line before) at the "
                                 "start of the line, got " +
                                 inQuotes(word));
            }
            return std::nullopt;
        }
        // Both parts are at most LATEST_TIME_US, so the sum cannot overflow before the check
        // below.
        const uint64_t time = relative ? previous_ + *offset : *offset;
        if (time > LATEST_TIME_US) {
            fail(number,
                 "time " + formatTime(time) + " is later than " + formatTime(LATEST_TIME_US));
            return std::nullopt;
        }
        // Equal times are allowed, so several lines may act at the same moment.
        if (time < previous_) {
            fail(number, "time " + formatTime(time) + " comes before the " + formatTime(previous_) +
                             " of the line before; lines must be in time order");
            return std::nullopt;
        }
        return time;
    }

    bool parseButtonWords(int number, const std::string& action,
                          const std::vector<std::string_view>& words, ScriptEvent& event,
                          size_t& used) {
        if (words.size() < 3) {
            fail(number, "expected buttons after " + inQuotes(action) + ", such as square or l+r");
            return false;
        }
        // Only hold, release, tap and press reach this point, so press maps to Tap just as tap
        // does.
        event.action = action == "hold"      ? ScriptAction::Hold
                       : action == "release" ? ScriptAction::Release
                                             : ScriptAction::Tap;
        if (event.action == ScriptAction::Release && lowered(words[2]) == "all") {
            // "release all" sets every bit of the mask.
            event.buttons = 0xFFFFFFFF;
        } else {
            const auto buttons = parseButtons(lowered(words[2]));
            if (const auto* message = std::get_if<std::string>(&buttons)) {
                fail(number, *message);
                return false;
            }
            event.buttons = std::get<uint32_t>(buttons);
        }
        used = 3;
        if (event.action != ScriptAction::Tap) {
            return true;
        }
        // Without "for", a tap lasts DEFAULT_TAP_US. A "for" duration goes through parseTime, so
        // it needs a unit, and it must not be zero.
        event.duration = DEFAULT_TAP_US;
        if (words.size() > 3 && lowered(words[3]) == "for") {
            if (words.size() < 5) {
                fail(number, "expected a duration such as 200ms after \"for\"");
                return false;
            }
            const auto duration = parseTime(words[4]);
            if (!duration || *duration == 0) {
                fail(number,
                     "expected a duration such as 200ms after \"for\", got " + inQuotes(words[4]));
                return false;
            }
            event.duration = *duration;
            used = 5;
        }
        return true;
    }

    void fail(int number, const std::string& message) {
        if (!errors_.empty()) {
            errors_ += '\n';
        }
        errors_ += source_ + ":" + std::to_string(number) + ": " + message;
    }

    std::string source_;
    ButtonScript script_;
    // This is the time of the last line whose time parsed. It starts at 0, so a relative time on
    // the first line counts from 0.
    uint64_t previous_ = 0;
    std::optional<int> endLine_;
    std::string errors_;
};

}  // namespace

uint64_t ButtonScript::lastTime() const {
    uint64_t last = events.empty() ? 0 : events.back().time;
    return end ? std::max(last, *end) : last;
}

ButtonScript parseButtonScript(std::string_view text, std::string_view sourceName) {
    Parser parser(sourceName);
    int number = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t newline = text.find('\n', start);
        std::string_view raw =
            text.substr(start, newline == std::string_view::npos ? text.npos : newline - start);
        // Lines ending in CRLF lose their carriage return here.
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        parser.line(++number, raw);
        if (newline == std::string_view::npos) {
            break;
        }
        start = newline + 1;
    }
    return parser.finish();
}

// A script of a million lines is already far beyond any run.
constexpr uint64_t MAX_SCRIPT_BYTES = uint64_t{16} << 20;

ButtonScript readButtonScript(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    try {
        bytes = readRegularFile(path, MAX_SCRIPT_BYTES, "a button script");
    } catch (const std::runtime_error& failure) {
        // File failures become ScriptError, so callers catch a single type.
        throw ScriptError(failure.what());
    }
    // The events copy their text, so nothing refers to `content` after parsing.
    const std::string content(bytes.begin(), bytes.end());
    return parseButtonScript(content, path.string());
}

std::optional<uint64_t> parseTime(std::string_view text) {
    return parseWithUnit(text, false);
}

std::optional<uint64_t> parseSeconds(std::string_view text) {
    return parseWithUnit(text, true);
}

std::string formatTime(uint64_t microseconds) {
    // 12500000 gives "12" with a fraction of 500000, which becomes "5" once trailing zeros are
    // cut: "12.5s". A fraction of 50 µs is padded to "000050" and cut to "00005", giving
    // "0.00005s".
    std::string text = std::to_string(microseconds / 1'000'000);
    if (const uint64_t fraction = microseconds % 1'000'000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, 6 - digits.size(), '0');
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text + "s";
}

std::string formatTimeColumn(uint64_t microseconds, int secondsDigits) {
    char text[48];
    // The whole seconds are zero-padded to secondsDigits. The milliseconds always take three
    // digits, and the microseconds are truncated, not rounded.
    std::snprintf(text, sizeof text, "%0*llu.%03llus", secondsDigits,
                  static_cast<unsigned long long>(microseconds / 1'000'000),
                  static_cast<unsigned long long>(microseconds % 1'000'000 / 1000));
    return text;
}

}  // namespace quern
