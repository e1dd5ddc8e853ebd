/*
 * Reads and edits firmware plug-in lists as sequences of lines, keeping each line's text and
 * ending apart so that untouched bytes round-trip. splitLines breaks the bytes into TextLine
 * values, parseLine classifies each line by format, and readList and the two edit functions build
 * on that, matching our path without letter case. installInList and uninstallFromList yield a
 * ListEdit whose ops pair each line's before and after; bytes() rebuilds the file from the afters,
 * and unifiedDiff renders the non-kept ops as zero-context hunks. readPluginIni is a separate
 * small INI reader for the emulator's description.
 */
#include "companion/install/plugin_lists.h"

#include <algorithm>
#include <cctype>

#include "memory_stick.h"

namespace quern::install {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// '\r' is included so that a carriage return left in a line's text, one not followed by '\n', is
// trimmed away.
constexpr std::string_view SPACES = " \t\r";

// A half-open range of offsets into the whole line rather than into a substring, so positions
// found from it, such as stateBegin, index the original line directly.
struct Range {
    size_t begin;
    size_t end;
    bool empty() const { return begin == end; }
};

// A range of spaces only collapses to empty: "  " with {0,2} ends as {2,2}.
Range trimmed(std::string_view line, Range range) {
    while (range.begin < range.end && SPACES.find(line[range.begin]) != std::string_view::npos) {
        ++range.begin;
    }
    while (range.end > range.begin && SPACES.find(line[range.end - 1]) != std::string_view::npos) {
        --range.end;
    }
    return range;
}

std::string_view slice(std::string_view line, Range range) {
    return line.substr(range.begin, range.end - range.begin);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A file saved by some editors starts with a byte-order mark, which the text does not include.
size_t textStart(std::string_view line) {
    return line.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
}

ParsedLine parseArkLine(std::string_view line) {
    size_t end = line.size();
    const size_t hash = line.find('#');
    const size_t slashes = line.find("//");
    // npos is the largest size_t, so a marker that is absent never wins the min; the comment
    // starts at whichever of '#' or "//" comes first.
    end = std::min({end, hash, slashes});
    const Range content = trimmed(line, {textStart(line), end});
    // A blank or comment-only line returns the default ParsedLine, whose kind is Blank.
    if (content.empty()) {
        return {};
    }
    std::vector<Range> fields;
    size_t start = content.begin;
    // The loop runs up to content.end inclusive so that the last field is closed at the end.
    // "game, p, on" gives three fields, and "game, p" gives two and is Malformed.
    for (size_t i = content.begin; i <= content.end; ++i) {
        if (i == content.end || line[i] == ',') {
            fields.push_back(trimmed(line, {start, i}));
            start = i + 1;
        }
    }
    if (fields.size() != 3 ||
        std::any_of(fields.begin(), fields.end(), [](Range field) { return field.empty(); })) {
        return {LineKind::Malformed, {}};
    }
    PluginLine plugin;
    plugin.runlevel = slice(line, fields[0]);
    plugin.path = slice(line, fields[1]);
    plugin.stateWord = slice(line, fields[2]);
    // An offset into the whole line. For "game, ms0:/SEPLUGINS/q.prx, OFF # x" it is the index of
    // 'O', and the state is Off because the word is compared lowercased.
    plugin.stateBegin = fields[2].begin;
    const std::string state = lowered(plugin.stateWord);
    plugin.state = state == "on"    ? PluginState::On
                   : state == "off" ? PluginState::Off
                                    : PluginState::Other;
    return {LineKind::Plugin, plugin};
}

// No comment stripping here. The path is everything before the last space or tab, and the state
// must be exactly "1" or "0".
ParsedLine parseOlderLine(std::string_view line) {
    const Range content = trimmed(line, {textStart(line), line.size()});
    if (content.empty()) {
        return {};
    }
    const std::string_view text = slice(line, content);
    // content is trimmed, so text ends in a non-space and the word after the last gap is never
    // empty. "ms0:/seplugins/q.prx   1" gives the state "1", and trimming drops the extra spaces
    // from the path.
    const size_t gap = text.find_last_of(" \t");
    if (gap == std::string_view::npos) {
        return {LineKind::Malformed, {}};
    }
    const Range path = trimmed(line, {content.begin, content.begin + gap});
    const std::string_view state = text.substr(gap + 1);
    if (path.empty() || (state != "1" && state != "0")) {
        return {LineKind::Malformed, {}};
    }
    PluginLine plugin;
    plugin.path = slice(line, path);
    plugin.stateWord = state;
    plugin.stateBegin = content.begin + gap + 1;
    plugin.state = state == "1" ? PluginState::On : PluginState::Off;
    return {LineKind::Plugin, plugin};
}

std::string_view fileName(std::string_view path) {
    // Both '/' and ':' end a folder part, so "ms0:q.prx" and "ms0:/a/q.prx" both give "q.prx"; a
    // path with neither is returned whole.
    const size_t slash = path.find_last_of("/:");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The plug-in line of ours in `line`, if it is one.
std::optional<PluginLine> ourLine(ListFormat format, std::string_view line,
                                  std::string_view modulePath) {
    ParsedLine parsed = parseLine(format, line);
    if (parsed.kind != LineKind::Plugin || !samePath(parsed.plugin.path, modulePath)) {
        return std::nullopt;
    }
    return parsed.plugin;
}

}  // namespace

// Text never holds '\n', and a '\r' is moved into the ending only when it stands just before '\n'.
// A final "\n" adds no empty line, because the loop stops once start reaches the end. Empty input
// gives no lines, and joinLines of the result gives back the same bytes.
std::vector<TextLine> splitLines(std::string_view bytes) {
    std::vector<TextLine> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t newline = bytes.find('\n', start);
        if (newline == std::string_view::npos) {
            lines.push_back({std::string(bytes.substr(start)), ""});
            break;
        }
        const bool crlf = newline > start && bytes[newline - 1] == '\r';
        const size_t textEnd = crlf ? newline - 1 : newline;
        lines.push_back({std::string(bytes.substr(start, textEnd - start)), crlf ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

std::string joinLines(std::span<const TextLine> lines) {
    std::string bytes;
    for (const TextLine& line : lines) {
        bytes += line.text;
        bytes += line.ending;
    }
    return bytes;
}

std::string lineEndingOf(std::string_view bytes, std::string_view fallback) {
    // Only the first '\n' decides, so a file with mixed endings takes that of its first ended
    // line.
    const size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        return std::string(fallback);
    }
    return newline > 0 && bytes[newline - 1] == '\r' ? "\r\n" : "\n";
}

ParsedLine parseLine(ListFormat format, std::string_view line) {
    return format == ListFormat::Ark ? parseArkLine(line) : parseOlderLine(line);
}

std::string pluginLineText(ListFormat format, std::string_view runlevel, std::string_view path) {
    if (format == ListFormat::Ark) {
        return std::string(runlevel) + ", " + std::string(path) + ", on";
    }
    // The older format has no runlevel field, so runlevel is ignored.
    return std::string(path) + " 1";
}

bool samePath(std::string_view a, std::string_view b) {
    return sim::MemoryStick::sameNameIgnoringCase(a, b);
}

bool coversRunlevel(std::string_view lineRunlevel, std::string_view wanted) {
    const std::string level = lowered(lineRunlevel);
    // Both sides are lowercased, so "ALL" covers any wanted runlevel and "GAME" covers "game".
    return level == "all" || level == lowered(wanted);
}

ListReading readList(ListFormat format, std::string_view bytes, std::string_view modulePath) {
    ListReading reading;
    // Lowercased once, so that each malformed line can be searched for it after lowering.
    const std::string name = lowered(fileName(modulePath));
    int number = 0;
    for (const TextLine& line : splitLines(bytes)) {
        // Counts every line, blank ones included, so numbers match the file's 1-based line
        // numbers.
        ++number;
        const ParsedLine parsed = parseLine(format, line.text);
        if (parsed.kind == LineKind::Plugin) {
            // A line naming modulePath counts as ours whatever its state or runlevel. Only other
            // lines are checked for the same file name at another path.
            if (samePath(parsed.plugin.path, modulePath)) {
                reading.ours.push_back({number, parsed.plugin});
            } else if (samePath(fileName(parsed.plugin.path), name)) {
                reading.elsewhere.push_back({number, parsed.plugin});
            }
        } else if (parsed.kind == LineKind::Malformed &&
                   lowered(line.text).find(name) != std::string::npos) {
            reading.unreadable.push_back(number);
        }
    }
    return reading;
}

std::string ListEdit::bytes() const {
    std::string out;
    for (const LineOp& op : ops) {
        // Keep and Change both write after, and for Keep after equals before, so unchanged lines
        // come out byte for byte. Remove writes nothing, not even its ending.
        if (op.kind != LineOp::Kind::Remove) {
            out += op.after.text;
            out += op.after.ending;
        }
    }
    return out;
}

bool ListEdit::changed() const {
    return std::any_of(ops.begin(), ops.end(),
                       [](const LineOp& op) { return op.kind != LineOp::Kind::Keep; });
}

ListEdit installInList(ListFormat format, std::string_view bytes, std::string_view modulePath,
                       std::span<const std::string_view> runlevels,
                       std::string_view newFileEnding) {
    const std::string ending = lineEndingOf(bytes, newFileEnding);
    ListEdit edit;
    for (TextLine& line : splitLines(bytes)) {
        // Every op starts as Keep with before equal to after. Later steps change only after and
        // kind, so before stays the file's original line for the diff.
        edit.ops.push_back({LineOp::Kind::Keep, line, line});
    }
    // The older lists are one file for each runlevel: one line of ours in each.
    static constexpr std::string_view ONE_LINE[] = {""};
    const std::span<const std::string_view> wanted =
        format == ListFormat::Ark ? runlevels : std::span<const std::string_view>(ONE_LINE);
    const auto matches = [&](std::string_view level, std::string_view runlevel) {
        return format == ListFormat::Older || coversRunlevel(level, runlevel);
    };
    // Each pass searches op.after, so a line changed or added for "game" is seen by the "vsh"
    // pass. A "game" line does not cover "vsh", so each runlevel still gets its own line.
    for (const std::string_view runlevel : wanted) {
        const bool covered = std::any_of(edit.ops.begin(), edit.ops.end(), [&](const LineOp& op) {
            const auto ours = ourLine(format, op.after.text, modulePath);
            // Only a line that is on counts, and for ARK-4 an "all" line counts too. For the older
            // format, matches is always true.
            return ours && ours->state == PluginState::On && matches(ours->runlevel, runlevel);
        });
        if (covered) {
            continue;
        }
        // The runlevel must equal the wanted one exactly, letter case aside, so an "all" line that
        // is off is not turned on here. For the older format the first line of ours in any state
        // is taken.
        const auto off = std::find_if(edit.ops.begin(), edit.ops.end(), [&](const LineOp& op) {
            const auto ours = ourLine(format, op.after.text, modulePath);
            return ours &&
                   (format == ListFormat::Older || lowered(ours->runlevel) == lowered(runlevel));
        });
        if (off != edit.ops.end()) {
            const PluginLine plugin = *ourLine(format, off->after.text, modulePath);
            // Only the state word is replaced. "game, ms0:/SEPLUGINS/quernsteadfold.prx, OFF"
            // becomes "..., on", and an unrecognised word such as "maybe" is replaced as well.
            off->after.text.replace(plugin.stateBegin, plugin.stateWord.size(),
                                    format == ListFormat::Ark ? "on" : "1");
            // A reused last line without an ending gets the file's ending, so that the line
            // written is ended.
            if (off->after.ending.empty()) {
                off->after.ending = ending;
            }
            off->kind = LineOp::Kind::Change;
            continue;
        }
        // The last line is ended first, or ours would run on from it.
        if (!edit.ops.empty() && edit.ops.back().after.ending.empty()) {
            // An Add or an already changed op keeps its kind; only a Keep becomes a Change, so the
            // diff shows the old line losing its missing-newline marker.
            edit.ops.back().after.ending = ending;
            if (edit.ops.back().kind == LineOp::Kind::Keep) {
                edit.ops.back().kind = LineOp::Kind::Change;
            }
        }
        edit.ops.push_back(
            {LineOp::Kind::Add, {}, {pluginLineText(format, runlevel, modulePath), ending}});
    }
    return edit;
}

ListEdit uninstallFromList(ListFormat format, std::string_view bytes, std::string_view modulePath) {
    ListEdit edit;
    // Every line of ours is removed whatever its state or runlevel; lines at another path, even of
    // the same file name, are kept.
    for (TextLine& line : splitLines(bytes)) {
        const bool ours = ourLine(format, line.text, modulePath).has_value();
        edit.ops.push_back({ours ? LineOp::Kind::Remove : LineOp::Kind::Keep, line, line});
    }
    return edit;
}

namespace {

std::string hunkRange(size_t start, size_t count) {
    // As diff writes it: a range of one line is its number alone; an empty one names the line
    // after which it stands.
    if (count == 1) {
        // Start 3 with count 1 gives "3", with count 2 gives "3,2", and with count 0 gives "2,0",
        // the line after which the empty range stands.
        return std::to_string(start);
    }
    return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

void diffLine(std::string& out, char sign, const TextLine& line) {
    out += sign;
    out += line.text;
    // The diff line always ends in "\n" whatever the line's own ending, so a "\r\n" file's lines
    // show without '\r'.
    out += "\n";
    if (line.ending.empty()) {
        out += "\\ No newline at end of file\n";
    }
}

}  // namespace

std::string unifiedDiff(const ListEdit& edit, std::string_view name, bool newFile) {
    std::string out = "--- " + (newFile ? std::string("/dev/null") : std::string(name)) + "\n" +
                      "+++ " + std::string(name) + "\n";
    size_t oldLine = 1;
    size_t newLine = 1;
    // oldLine and newLine are the 1-based positions in the old and new file of the next op. Keep
    // advances both, and each hunk advances them by its removed and added counts.
    for (size_t i = 0; i < edit.ops.size();) {
        if (edit.ops[i].kind == LineOp::Kind::Keep) {
            ++oldLine;
            ++newLine;
            ++i;
            continue;
        }
        std::vector<const TextLine*> removed;
        std::vector<const TextLine*> added;
        // A run of consecutive non-Keep ops forms one hunk. Change and Remove give their before to
        // the removed lines, Change and Add give their after to the added lines, and all removed
        // lines print before all added ones.
        for (; i < edit.ops.size() && edit.ops[i].kind != LineOp::Kind::Keep; ++i) {
            const LineOp& op = edit.ops[i];
            if (op.kind != LineOp::Kind::Add) {
                removed.push_back(&op.before);
            }
            if (op.kind != LineOp::Kind::Remove) {
                added.push_back(&op.after);
            }
        }
        // Keep, Keep, Change (the unended last line given an ending), Add: oldLine and newLine are
        // both 3 and the header is "@@ -3 +3,2 @@", followed by the old line with the marker, then
        // the line again and the new line.
        out += "@@ -" + hunkRange(oldLine, removed.size()) + " +" +
               hunkRange(newLine, added.size()) + " @@\n";
        for (const TextLine* line : removed) {
            diffLine(out, '-', *line);
        }
        for (const TextLine* line : added) {
            diffLine(out, '+', *line);
        }
        oldLine += removed.size();
        newLine += added.size();
    }
    return out;
}

EmulatorDescription readPluginIni(std::string_view bytes) {
    EmulatorDescription description;
    std::string section;
    // section holds the last header seen, lowercased; keys before any header have the section ""
    // and are ignored.
    for (const TextLine& line : splitLines(bytes)) {
        const Range content = trimmed(line.text, {textStart(line.text), line.text.size()});
        const std::string_view text = slice(line.text, content);
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            continue;
        }
        // text is non-empty here, so back() is valid. "[]" sets an empty section.
        if (text.front() == '[' && text.back() == ']') {
            section = lowered(text.substr(1, text.size() - 2));
            continue;
        }
        // The first '=' splits, so a value may itself contain '='.
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = slice(text, trimmed(text, {0, equals}));
        const std::string_view value = slice(text, trimmed(text, {equals + 1, text.size()}));
        if (section == "options" && lowered(key) == "filename") {
            // A later filename in [options] replaces an earlier one.
            description.fileName = value;
        } else if (section == "games" && lowered(value) == "true") {
            if (lowered(key) == "all") {
                description.allGames = true;
            } else {
                // The key is kept as written. A value other than "true" in any letter case leaves
                // the game out.
                description.games.emplace_back(key);
            }
        }
    }
    return description;
}

}  // namespace quern::install
