// The custom firmwares' plug-in lists as text, each in its own format: read line by line, and
// changed by whole lines of ours only, every other byte kept (other plug-ins' lines, comments,
// blank lines, the line endings, the letter case of paths). Data in, data out: nothing here
// touches a file or prints.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quern::install {

// One line of a text file: its text and the bytes that end it: "\r\n", "\n", or none for a last
// line without an ending.
struct TextLine {
    std::string text;
    std::string ending;
    bool operator==(const TextLine&) const = default;
};
std::vector<TextLine> splitLines(std::string_view bytes);
std::string joinLines(std::span<const TextLine> lines);
// The line ending the file uses (that of its first ended line), or `fallback` when no line of it
// is ended.
std::string lineEndingOf(std::string_view bytes, std::string_view fallback);

enum class ListFormat {
    Ark,    // ARK-4's PLUGINS.TXT: "RUNLEVEL, PATH, on|off", comments after # or //
    Older,  // the older firmwares' game.txt, vsh.txt, pops.txt: "PATH 1|0"
};

enum class PluginState { On, Off, Other };

// A line the firmware reads as a plug-in.
struct PluginLine {
    std::string runlevel;  // ARK-4's "game", "vsh", "pops", "all" or a game's ID, as written;
                           // empty in the older lists, where the file is the runlevel
    std::string path;      // as written, "ms0:/SEPLUGINS/x.prx"
    PluginState state = PluginState::Other;
    std::string stateWord;  // as written: "on", "OFF", "1"
    size_t stateBegin = 0;  // where the state word stands in the line
};

enum class LineKind {
    Blank,      // nothing but spaces, or a comment
    Plugin,     // a plug-in's line
    Malformed,  // text the firmware does not read as a plug-in
};
struct ParsedLine {
    LineKind kind = LineKind::Blank;
    PluginLine plugin;  // for Plugin
};
ParsedLine parseLine(ListFormat format, std::string_view line);

// The line `format` has for a plug-in at `path`, turned on: "game, PATH, on" or "PATH 1".
std::string pluginLineText(ListFormat format, std::string_view runlevel, std::string_view path);

// Whether a path names the same file on the stick: FAT compares names without letter case.
bool samePath(std::string_view a, std::string_view b);

// What a list says of one plug-in file.
struct ListedLine {
    int number = 0;  // 1-based
    PluginLine plugin;
};
struct ListReading {
    std::vector<ListedLine> ours;       // lines naming `modulePath`
    std::vector<ListedLine> elsewhere;  // lines naming a file of the same name at another path
    std::vector<int> unreadable;        // malformed lines that mention the file's name
};
ListReading readList(ListFormat format, std::string_view bytes, std::string_view modulePath);

// Which runlevels a line of ours covers: ARK-4's "all" covers games and the system menu.
bool coversRunlevel(std::string_view lineRunlevel, std::string_view wanted);

// A list changed line by line.
struct LineOp {
    enum class Kind { Keep, Change, Remove, Add };
    Kind kind = Kind::Keep;
    TextLine before;  // Keep, Change, Remove
    TextLine after;   // Keep, Change, Add
};
struct ListEdit {
    std::vector<LineOp> ops;
    std::string bytes() const;
    bool changed() const;
};

// Our plug-in turned on at `modulePath`: for ARK-4 under each of `runlevels` ("game", "vsh"),
// for the older lists once. A line of ours that is off is turned on (only its state word
// changes); one that is on already, or an "all" line for ARK-4, is left; otherwise a line is
// added at the end. Every line written ends with the file's line ending (`newFileEnding` for a
// file without one), so that a firmware that reads only ended lines reads it.
ListEdit installInList(ListFormat format, std::string_view bytes, std::string_view modulePath,
                       std::span<const std::string_view> runlevels, std::string_view newFileEnding);
// Every line naming `modulePath` taken out, with its ending; nothing else changes.
ListEdit uninstallFromList(ListFormat format, std::string_view bytes, std::string_view modulePath);

// The changed lines as a unified diff without context, headed by `name` ("--- name", "+++ name"):
// what `diff -U0` prints, a line whose ending changes marked "\ No newline at end of file".
std::string unifiedDiff(const ListEdit& edit, std::string_view name, bool newFile = false);

// The PSP emulator's plugin.ini: which module file its folder holds and in which games the
// emulator loads it ("[options] filename=", "[games] ALL=true" or a game's ID).
struct EmulatorDescription {
    std::string fileName;
    bool allGames = false;
    std::vector<std::string> games;  // the IDs turned on, when not all
};
EmulatorDescription readPluginIni(std::string_view bytes);

}  // namespace quern::install
