// The firmwares' plug-in lists as text: each line read in its own format, and a list changed by
// our lines only, every other byte kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/install/plugin_lists.h"

namespace {

using namespace quern::install;

constexpr const char* OURS = "ms0:/SEPLUGINS/quernsteadfold.prx";
constexpr std::string_view RUNLEVELS[] = {"game", "vsh"};

// Each case runs one line through parseLine in the given format. In Ark lists a plugin line is
// exactly three comma-separated fields: runlevel, path and state. Spaces around each field, a
// trailing carriage return, a leading UTF-8 byte-order mark, and a trailing comment after '#' or
// '//' are all dropped. A line that starts with a comment counts as Blank. In Older lists the path
// and a 1 or 0 are split at the last run of whitespace, so the path may contain spaces. An unknown
// state word is Other in Ark but makes the line Malformed in Older.
TEST(PluginLists, EachLineIsReadInItsListsFormat) {
    const struct {
        ListFormat format;
        std::string line;
        LineKind kind;
        std::string runlevel;
        std::string path;
        PluginState state;
        std::string stateWord;
    } cases[] = {
        {ListFormat::Ark, "game, ms0:/SEPLUGINS/a.prx, on", LineKind::Plugin, "game",
         "ms0:/SEPLUGINS/a.prx", PluginState::On, "on"},
        {ListFormat::Ark, "  VSH ,ms0:/x.prx,OFF  ", LineKind::Plugin, "VSH", "ms0:/x.prx",
         PluginState::Off, "OFF"},
        {ListFormat::Ark, "ULUS10041, ms0:/x.prx, on # only in one game", LineKind::Plugin,
         "ULUS10041", "ms0:/x.prx", PluginState::On, "on"},
        {ListFormat::Ark, "pops,ms0:/x.prx,on// a comment", LineKind::Plugin, "pops", "ms0:/x.prx",
         PluginState::On, "on"},
        {ListFormat::Ark, "game, ms0:/x.prx, on\r", LineKind::Plugin, "game", "ms0:/x.prx",
         PluginState::On, "on"},
        {ListFormat::Ark, "\xEF\xBB\xBFgame, ms0:/x.prx, on", LineKind::Plugin, "game",
         "ms0:/x.prx", PluginState::On, "on"},
        {ListFormat::Ark, "game, ms0:/x.prx, enabled", LineKind::Plugin, "game", "ms0:/x.prx",
         PluginState::Other, "enabled"},
        {ListFormat::Ark, "# game, ms0:/x.prx, on", LineKind::Blank, "", "", PluginState::Other,
         ""},
        {ListFormat::Ark, "// game, ms0:/x.prx, on", LineKind::Blank, "", "", PluginState::Other,
         ""},
        {ListFormat::Ark, "", LineKind::Blank, "", "", PluginState::Other, ""},
        {ListFormat::Ark, " \t ", LineKind::Blank, "", "", PluginState::Other, ""},
        {ListFormat::Ark, "game ms0:/x.prx on", LineKind::Malformed, "", "", PluginState::Other,
         ""},
        {ListFormat::Ark, "game, ms0:/x.prx", LineKind::Malformed, "", "", PluginState::Other, ""},
        {ListFormat::Ark, "game, ms0:/x.prx, on, again", LineKind::Malformed, "", "",
         PluginState::Other, ""},
        {ListFormat::Ark, "game, , on", LineKind::Malformed, "", "", PluginState::Other, ""},
        {ListFormat::Ark, "ms0:/seplugins/x.prx 1", LineKind::Malformed, "", "", PluginState::Other,
         ""},
        {ListFormat::Older, "ms0:/seplugins/a.prx 1", LineKind::Plugin, "", "ms0:/seplugins/a.prx",
         PluginState::On, "1"},
        {ListFormat::Older, "ms0:/seplugins/a.prx 0", LineKind::Plugin, "", "ms0:/seplugins/a.prx",
         PluginState::Off, "0"},
        {ListFormat::Older, "  ms0:/seplugins/a.prx\t1 \r", LineKind::Plugin, "",
         "ms0:/seplugins/a.prx", PluginState::On, "1"},
        {ListFormat::Older, "ms0:/seplugins/my plugin.prx 1", LineKind::Plugin, "",
         "ms0:/seplugins/my plugin.prx", PluginState::On, "1"},
        {ListFormat::Older, "\xEF\xBB\xBFms0:/a.prx 1", LineKind::Plugin, "", "ms0:/a.prx",
         PluginState::On, "1"},
        {ListFormat::Older, "ms0:/seplugins/a.prx", LineKind::Malformed, "", "", PluginState::Other,
         ""},
        {ListFormat::Older, "ms0:/seplugins/a.prx on", LineKind::Malformed, "", "",
         PluginState::Other, ""},
        {ListFormat::Older, "ms0:/seplugins/a.prx 2", LineKind::Malformed, "", "",
         PluginState::Other, ""},
        {ListFormat::Older, " 1", LineKind::Malformed, "", "", PluginState::Other, ""},
        {ListFormat::Older, "   ", LineKind::Blank, "", "", PluginState::Other, ""},
    };
    for (const auto& c : cases) {
        // The offending line is named in any failure, so the case that broke can be found in the
        // table.
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = parseLine(c.format, c.line);
        EXPECT_EQ(parsed.kind, c.kind);
        // Only Plugin lines have fields to compare; what parseLine leaves in them for Blank or
        // Malformed lines is not pinned down.
        if (c.kind != LineKind::Plugin) {
            continue;
        }
        EXPECT_EQ(parsed.plugin.runlevel, c.runlevel);
        EXPECT_EQ(parsed.plugin.path, c.path);
        EXPECT_EQ(parsed.plugin.state, c.state);
        EXPECT_EQ(parsed.plugin.stateWord, c.stateWord);
        // stateBegin is an offset into the raw line, counting any mark or leading spaces, so
        // install can overwrite just the state word in place. For "  VSH ,ms0:/x.prx,OFF  " the
        // word starts at 18: two spaces, "VSH ," for 5 more, the 10-byte path, then a comma.
        EXPECT_EQ(c.line.substr(parsed.plugin.stateBegin, c.stateWord.size()), c.stateWord);
    }
}

TEST(PluginLists, LinesSplitAndJoinBackToTheSameBytes) {
    // Every line keeps its own ending, so joinLines must give back exactly the same bytes. This
    // holds for no ending, LF, CRLF, mixed endings and a last line left unended.
    for (const std::string bytes : {"", "a", "a\n", "a\r\nb\r\n", "a\nb", "\n\n", "a\r\n\r\nb\n",
                                    "a\rb\n", "mixed\r\nendings\nhere"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(joinLines(splitLines(bytes)), bytes);
    }
    // An unended last line is stored with an empty ending, so that nothing is added when the lines
    // are joined again.
    EXPECT_EQ(splitLines("a\r\nb"), (std::vector<TextLine>{{"a", "\r\n"}, {"b", ""}}));
    // lineEndingOf gives the ending of the first ended line. In "a\nb\r\n" that is "\n", even
    // though a CRLF comes later. The second argument is used only when no line has an ending.
    EXPECT_EQ(lineEndingOf("a\nb\r\n", "\r\n"), "\n");
    EXPECT_EQ(lineEndingOf("a\r\nb\n", "\n"), "\r\n");
    EXPECT_EQ(lineEndingOf("no ending", "\r\n"), "\r\n");
}

// Each case checks the bytes after install, and that changed() is true exactly when the bytes
// differ. In the cases, an existing line of ours has only its state word rewritten to "on". Its
// case, spacing and comment stay. An "all" line covers every runlevel, but a game ID line covers
// none. New lines go at the end, using the list's own line ending, after first ending an unended
// last line.
TEST(PluginLists, InstallTurnsOursOnAndKeepsEveryOtherByte) {
    const std::string P = OURS;
    const std::string older = "ms0:/seplugins/quernsteadfold.prx";
    const struct {
        const char* why;
        ListFormat format;
        std::string before;
        std::string after;
    } cases[] = {
        {"an empty list gets CRLF lines", ListFormat::Ark, "",
         "game, " + P + ", on\r\nvsh, " + P + ", on\r\n"},
        {"LF stays LF, other lines stay", ListFormat::Ark, "vsh, ms0:/SEPLUGINS/a.prx, on\n",
         "vsh, ms0:/SEPLUGINS/a.prx, on\ngame, " + P + ", on\nvsh, " + P + ", on\n"},
        {"a last line without ending is ended first", ListFormat::Ark, "x, ms0:/y.prx, on",
         "x, ms0:/y.prx, on\r\ngame, " + P + ", on\r\nvsh, " + P + ", on\r\n"},
        {"an 'all' line covers both", ListFormat::Ark, "all, " + P + ", on\r\n",
         "all, " + P + ", on\r\n"},
        {"a line turned off is turned on, its comment and case kept", ListFormat::Ark,
         "GAME , MS0:/SePlugins/QuernSteadfold.PRX ,Off # mine\r\nvsh, " + P + ", on\r\n",
         "GAME , MS0:/SePlugins/QuernSteadfold.PRX ,on # mine\r\nvsh, " + P + ", on\r\n"},
        {"our last line, off and unended", ListFormat::Ark, "# list\ngame, " + P + ", off",
         "# list\ngame, " + P + ", on\nvsh, " + P + ", on\n"},
        {"a state the firmware may not know becomes on", ListFormat::Ark,
         "game, " + P + ", enabled\r\nvsh, " + P + ", 1\r\n",
         "game, " + P + ", on\r\nvsh, " + P + ", on\r\n"},
        {"a game's own line does not cover games", ListFormat::Ark, "ULUS10041, " + P + ", on\n",
         "ULUS10041, " + P + ", on\ngame, " + P + ", on\nvsh, " + P + ", on\n"},
        {"another copy is not ours", ListFormat::Ark,
         "game, ms0:/SEPLUGINS/old/quernsteadfold.prx, on\n",
         "game, ms0:/SEPLUGINS/old/quernsteadfold.prx, on\ngame, " + P + ", on\nvsh, " + P +
             ", on\n"},
        {"a byte-order mark stays", ListFormat::Ark, "\xEF\xBB\xBFgame, " + P + ", off\r\n",
         "\xEF\xBB\xBFgame, " + P + ", on\r\nvsh, " + P + ", on\r\n"},
        {"an empty older list", ListFormat::Older, "", older + " 1\r\n"},
        {"an older line turned off", ListFormat::Older, "a 1\n" + older + " 0\nb 0\n",
         "a 1\n" + older + " 1\nb 0\n"},
        {"an older line on already", ListFormat::Older, older + " 1", older + " 1"},
        {"an older list without final ending", ListFormat::Older, "a 1\nb 0",
         "a 1\nb 0\n" + older + " 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Older lists have no runlevel field, so they take one line with the lower-case path
        // instead of one line per runlevel.
        const std::string path = c.format == ListFormat::Ark ? P : older;
        // "\r\n" is used only when the list has no line ending to copy, as the empty-list cases
        // show.
        const ListEdit edit = installInList(c.format, c.before, path, RUNLEVELS, "\r\n");
        EXPECT_EQ(edit.bytes(), c.after);
        EXPECT_EQ(edit.changed(), c.before != c.after);
        // A second install changes nothing.
        EXPECT_FALSE(installInList(c.format, c.after, path, RUNLEVELS, "\r\n").changed());
    }
}

// Uninstall removes every parsed plugin line whose path matches ours, ignoring case, whatever its
// runlevel or state. It removes the line's ending with it. Comments and other plugins stay byte
// for byte. A copy in another folder stays too, as does a Malformed line such as "game P on" that
// only mentions our path.
TEST(PluginLists, UninstallTakesOutOnlyOurLines) {
    const std::string P = OURS;
    const struct {
        ListFormat format;
        std::string before;
        std::string after;
    } cases[] = {
        {ListFormat::Ark,
         "a, ms0:/b.prx, on\r\ngame, " + P +
             ", on\r\n# c\r\nVSH, ms0:/seplugins/QUERNSTEADFOLD.prx, off\r\n",
         "a, ms0:/b.prx, on\r\n# c\r\n"},
        {ListFormat::Ark, "game, " + P + ", on", ""},
        {ListFormat::Ark, "x\ngame, " + P + ", on", "x\n"},
        {ListFormat::Ark, "game, ms0:/SEPLUGINS/old/quernsteadfold.prx, on\ngame " + P + " on\n",
         "game, ms0:/SEPLUGINS/old/quernsteadfold.prx, on\ngame " + P + " on\n"},
        {ListFormat::Older, "ms0:/seplugins/quernsteadfold.prx 1\nother 1", "other 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // Older lists are matched against the lower-case path that install writes for them.
        const std::string path =
            c.format == ListFormat::Ark ? P : std::string("ms0:/seplugins/quernsteadfold.prx");
        EXPECT_EQ(uninstallFromList(c.format, c.before, path).bytes(), c.after);
    }
}

TEST(PluginLists, ReadingFindsOursOthersCopiesAndLinesTheFirmwareCannotRead) {
    const std::string P = OURS;
    const std::string list =
        "game, " + P + ", on\n" + "vsh, ms0:/SEPLUGINS/q/QuernSteadfold.prx, on\n" +
        "game ms0:/SEPLUGINS/quernsteadfold.prx on\n" + "all, " + P + ", off\n";
    const ListReading reading = readList(ListFormat::Ark, list, P);
    // Numbers are 1-based line numbers in the list, so a report can point at the exact line.
    ASSERT_EQ(reading.ours.size(), 2u);
    EXPECT_EQ(reading.ours[0].number, 1);
    EXPECT_EQ(reading.ours[1].number, 4);
    EXPECT_EQ(reading.ours[1].plugin.state, PluginState::Off);
    ASSERT_EQ(reading.elsewhere.size(), 1u);
    EXPECT_EQ(reading.elsewhere[0].number, 2);
    EXPECT_EQ(reading.unreadable, std::vector<int>{3});
    // Runlevels compare without case, and "all" covers any runlevel, but one runlevel never covers
    // another.
    EXPECT_TRUE(coversRunlevel("ALL", "vsh"));
    EXPECT_TRUE(coversRunlevel("Game", "game"));
    EXPECT_FALSE(coversRunlevel("pops", "game"));
}

TEST(PluginLists, ChangesShowAsAUnifiedDiffWithoutContext) {
    const std::string P = OURS;
    const ListEdit install =
        installInList(ListFormat::Ark, "a, ms0:/b.prx, on\ngame, " + P + ", off\nc, ms0:/d.prx, on",
                      P, RUNLEVELS, "\r\n");
    EXPECT_EQ(unifiedDiff(install, "SEPLUGINS/PLUGINS.TXT"),
              "--- SEPLUGINS/PLUGINS.TXT\n"
              "+++ SEPLUGINS/PLUGINS.TXT\n"
              "@@ -2,2 +2,3 @@\n"
              "-game, ms0:/SEPLUGINS/quernsteadfold.prx, off\n"
              "-c, ms0:/d.prx, on\n"
              "\\ No newline at end of file\n"
              "+game, ms0:/SEPLUGINS/quernsteadfold.prx, on\n"
              "+c, ms0:/d.prx, on\n"
              "+vsh, ms0:/SEPLUGINS/quernsteadfold.prx, on\n");
    // With the third argument true, the old side is /dev/null and the hunk starts at -0,0, as for
    // a file that does not exist yet.
    EXPECT_EQ(unifiedDiff(installInList(ListFormat::Ark, "", P, RUNLEVELS, "\r\n"), "L", true),
              "--- /dev/null\n"
              "+++ L\n"
              "@@ -0,0 +1,2 @@\n"
              "+game, ms0:/SEPLUGINS/quernsteadfold.prx, on\n"
              "+vsh, ms0:/SEPLUGINS/quernsteadfold.prx, on\n");
    // With no context, two changes separated by an unchanged line form two hunks, and a one-line
    // range is written without its count.
    EXPECT_EQ(
        unifiedDiff(installInList(ListFormat::Ark, "game, " + P + ", off\nx\nvsh, " + P + ", off\n",
                                  P, RUNLEVELS, "\r\n"),
                    "L"),
        "--- L\n"
        "+++ L\n"
        "@@ -1 +1 @@\n"
        "-game, ms0:/SEPLUGINS/quernsteadfold.prx, off\n"
        "+game, ms0:/SEPLUGINS/quernsteadfold.prx, on\n"
        "@@ -3 +3 @@\n"
        "-vsh, ms0:/SEPLUGINS/quernsteadfold.prx, off\n"
        "+vsh, ms0:/SEPLUGINS/quernsteadfold.prx, on\n");
    EXPECT_EQ(
        unifiedDiff(uninstallFromList(ListFormat::Ark, "x\ngame, " + P + ", on\ny\n", P), "L"),
        "--- L\n"
        "+++ L\n"
        "@@ -2 +1,0 @@\n"
        "-game, ms0:/SEPLUGINS/quernsteadfold.prx, on\n");
}

// In these cases section and key names match without regard to case, as does TRUE. Spaces around
// '=' and either line ending are accepted, and ';' lines are skipped. filename comes from
// [options]. Under [games], ALL=true sets allGames. Only the IDs set to true are listed, so those
// set to false are left out.
TEST(PluginLists, TheEmulatorsDescriptionNamesTheFileAndTheGames) {
    const EmulatorDescription all = readPluginIni(
        "[options]\r\ntype=prx\r\nfilename = quernsteadfold.prx\r\n\r\n[games]\r\nALL=true\r\n");
    EXPECT_EQ(all.fileName, "quernsteadfold.prx");
    EXPECT_TRUE(all.allGames);
    const EmulatorDescription some = readPluginIni(
        "; mine\n[Options]\nFileName=other.prx\n[Games]\nULUS10041 = TRUE\nALL=false\n"
        "NPJH50505=false\n");
    EXPECT_EQ(some.fileName, "other.prx");
    EXPECT_FALSE(some.allGames);
    EXPECT_EQ(some.games, std::vector<std::string>{"ULUS10041"});
}

}  // namespace
