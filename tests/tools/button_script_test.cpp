// The button script: what a person writes, what the run plays, and how a bad line is reported.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/button_names.h"
#include "common/temporary_folder.h"
#include "module_types.h"
#include "run/button_script.h"
#include "run/demo_stick.h"

namespace {

using quern::ButtonScript;
using quern::ScriptAction;
using quern::ScriptError;

TEST(ButtonScript, ReadsEveryKindOfLine) {
    const ButtonScript script = quern::parseButtonScript(
        "# a comment line\n"
        "\n"
        "12.5s hold square        # trailing comment\r\n"
        "13000ms TAP R\n"
        "+250ms tap l+r for 300ms\n"
        "13.25s press up+Cross\n"
        "\t14s   release square\n"
        "15s release all\n"
        "16s usb on\n"
        "17s USB off\n"
        "18s sleep\n"
        "20s stop\n"
        "30s end\n"
        "# comments after the end are fine\n",
        "s.txt");
    struct Expected {
        uint64_t time;
        ScriptAction action;
        uint32_t buttons;
        uint64_t duration;
        int line;
        const char* text;
    };
    // Line numbers count from 1 and include comment and blank lines. The kept text drops the time
    // and any trailing comment. "press" is stored as a Tap of the default length, and "release
    // all" is stored with every bit of the mask set.
    const Expected expected[] = {
        {12'500'000, ScriptAction::Hold, BUTTON_SQUARE, 0, 3, "hold square"},
        {13'000'000, ScriptAction::Tap, BUTTON_R_TRIGGER, quern::DEFAULT_TAP_US, 4, "TAP R"},
        {13'250'000, ScriptAction::Tap, BUTTON_L_TRIGGER | BUTTON_R_TRIGGER, 300'000, 5,
         "tap l+r for 300ms"},
        {13'250'000, ScriptAction::Tap, BUTTON_UP | BUTTON_CROSS, quern::DEFAULT_TAP_US, 6,
         "press up+Cross"},
        {14'000'000, ScriptAction::Release, BUTTON_SQUARE, 0, 7, "release square"},
        {15'000'000, ScriptAction::Release, 0xFFFFFFFF, 0, 8, "release all"},
        {16'000'000, ScriptAction::UsbOn, 0, 0, 9, "usb on"},
        {17'000'000, ScriptAction::UsbOff, 0, 0, 10, "USB off"},
        {18'000'000, ScriptAction::Sleep, 0, 0, 11, "sleep"},
        {20'000'000, ScriptAction::Stop, 0, 0, 12, "stop"},
    };
    // There are ten events because the "end" line is not one of them.
    ASSERT_EQ(script.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(script.events[i].time, expected[i].time);
        EXPECT_EQ(script.events[i].action, expected[i].action);
        EXPECT_EQ(script.events[i].buttons, expected[i].buttons);
        EXPECT_EQ(script.events[i].duration, expected[i].duration);
        EXPECT_EQ(script.events[i].line, expected[i].line);
        EXPECT_EQ(script.events[i].text, expected[i].text);
    }
    EXPECT_EQ(script.end, 30'000'000u);
    // lastTime gives the 30s of the end line rather than the 20s of the last event.
    EXPECT_EQ(script.lastTime(), 30'000'000u);
}

// Each script name maps to its controller bit and back. buttonNames writes the name with its first
// letter capitalised, so lowering that first letter must give back the script's name.
TEST(ButtonScript, EveryButtonHasTheBitOfTheControllersMask) {
    const std::pair<const char*, uint32_t> buttons[] = {
        {"select", BUTTON_SELECT}, {"start", BUTTON_START}, {"up", BUTTON_UP},
        {"right", BUTTON_RIGHT},   {"down", BUTTON_DOWN},   {"left", BUTTON_LEFT},
        {"l", BUTTON_L_TRIGGER},   {"r", BUTTON_R_TRIGGER}, {"triangle", BUTTON_TRIANGLE},
        {"circle", BUTTON_CIRCLE}, {"cross", BUTTON_CROSS}, {"square", BUTTON_SQUARE},
    };
    for (const auto& [name, bit] : buttons) {
        EXPECT_EQ(quern::buttonByName(name), bit) << name;
        std::string marked = quern::buttonNames(bit);
        EXPECT_EQ(quern::buttonByName(marked), bit) << marked;
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        marked[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(marked[0])));
        EXPECT_EQ(marked, name);
    }
    // Names match in any letter case.
    EXPECT_EQ(quern::buttonByName("SqUaRe"), BUTTON_SQUARE);
    // Joined names follow buttonNames' own order rather than the order of the table above. Select,
    // first in the table, comes last here. An empty mask prints "none".
    EXPECT_EQ(quern::buttonNames(BUTTON_SQUARE | BUTTON_L_TRIGGER), "Square+L");
    EXPECT_EQ(quern::buttonNames(BUTTON_SELECT | BUTTON_UP | BUTTON_CIRCLE), "Up+Circle+Select");
    EXPECT_EQ(quern::buttonNames(0), "none");
}

// Each bad script throws a ScriptError whose whole message is "file:line: ", then what was
// expected, then usually the word found. A number without a unit gets its own hint. A time finer
// than a microsecond is refused, as is a zero duration after "for". Extra words are reported only
// after any trailing comment has been cut off. Order is checked between lines, and 86400s is the
// latest time: "+1s" after it gives 86401s.
TEST(ButtonScript, EachBadLineIsReportedWithItsFileLineAndWhatWasExpected) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"12.5 hold square",
         "s.txt:1: expected a time such as 12.5s or 800ms at the start of the line, got \"12.5\" "
         "(the unit s or ms "
         "is missing)"},
        {"soon hold square",
         "s.txt:1: expected a time such as 12.5s or 800ms (or +250ms after the line before) at the "
         "start of the "
         "line, got \"soon\""},
        {"12.1234567s stop",
         "s.txt:1: expected a time such as 12.5s or 800ms (or +250ms after the line before) at the "
         "start of the "
         "line, got \"12.1234567s\""},
        {"12s",
         "s.txt:1: expected hold, tap, press, release, usb on, usb off, sleep, stop or end after "
         "the time"},
        {"12s jump",
         "s.txt:1: expected hold, tap, press, release, usb on, usb off, sleep, stop or end after "
         "the time, got \"jump\""},
        {"12s usb", "s.txt:1: expected on or off after usb"},
        {"12s usb maybe", "s.txt:1: expected on or off after usb"},
        {"12s sleep now", "s.txt:1: unexpected \"now\" after \"12s sleep\""},
        {"12s hold", "s.txt:1: expected buttons after \"hold\", such as square or l+r"},
        {"12s hold sqare",
         "s.txt:1: unknown button \"sqare\"; expected select, start, up, right, down, left, l, r, "
         "triangle, circle, "
         "cross or square"},
        {"12s hold l++r",
         "s.txt:1: expected button names joined by \"+\", such as l+r, got \"l++r\""},
        {"12s tap r for", "s.txt:1: expected a duration such as 200ms after \"for\""},
        {"12s tap r for 0ms",
         "s.txt:1: expected a duration such as 200ms after \"for\", got \"0ms\""},
        {"12s tap r quickly", "s.txt:1: unexpected \"quickly\" after \"12s tap r\""},
        {"12s stop now  # why", "s.txt:1: unexpected \"now\" after \"12s stop\""},
        {"14s hold l\n13s hold r",
         "s.txt:2: time 13s comes before the 14s of the line before; lines must be in time order"},
        {"20s end\n\n21s stop", "s.txt:3: nothing may follow the \"end\" of line 1"},
        {"86400s stop\n+1s end", "s.txt:2: time 86401s is later than 86400s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            quern::parseButtonScript(c.text, "s.txt");
            // Reaching this line means the script was accepted without a throw.
            ADD_FAILURE() << "accepted";
        } catch (const ScriptError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(ButtonScript, EveryBadLineOfTheFileIsReportedAndNothingIsKept) {
    try {
        quern::parseButtonScript(
            "12s hold square\n13s hold triangel\n14s release square\n15s wait\n", "s.txt");
        FAIL() << "accepted";
    } catch (const ScriptError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("s.txt:2: unknown button \"triangel\""), std::string::npos)
            << message;
        EXPECT_NE(message.find("\ns.txt:4: expected hold"), std::string::npos) << message;
        EXPECT_EQ(message.find("s.txt:1"), std::string::npos) << message;
    }
}

// A missing path is reported as "<path>: no such file", and a folder throws as well. An empty file
// is a script with no events.
TEST(ButtonScript, AFileThatIsMissingOrAFolderIsNamedInTheError) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "quern-no-such-script.txt";
    EXPECT_THROW(
        {
            try {
                quern::readButtonScript(missing);
            } catch (const ScriptError& error) {
                EXPECT_EQ(std::string(error.what()), missing.string() + ": no such file");
                // The message is checked before the error is rethrown, so EXPECT_THROW still sees
                // the ScriptError.
                throw;
            }
        },
        ScriptError);
    const quern::TemporaryFolder folder("quern-script-test-");
    EXPECT_THROW(quern::readButtonScript(folder.path()), ScriptError);
    std::ofstream(folder.path() / "empty.txt").close();
    EXPECT_TRUE(quern::readButtonScript(folder.path() / "empty.txt").events.empty());
}

// Each time reads to a whole number of microseconds, and formatTime writes it back so that it
// reads the same again. formatTime gives the shortest form, while formatTimeColumn always keeps
// three decimals.
TEST(ButtonScript, TimesReadAndPrintBackExactly) {
    const std::pair<const char*, uint64_t> times[] = {
        {"0s", 0},          {"12.5s", 12'500'000}, {"0.000001s", 1},
        {"800ms", 800'000}, {"0.5ms", 500},        {"86400s", 86'400'000'000},
    };
    for (const auto& [text, microseconds] : times) {
        EXPECT_EQ(quern::parseTime(text), microseconds) << text;
        EXPECT_EQ(quern::parseTime(quern::formatTime(microseconds)), microseconds) << text;
    }
    EXPECT_EQ(quern::formatTime(12'500'000), "12.5s");
    EXPECT_EQ(quern::formatTimeColumn(12'500'000), "12.500s");
    // The refused texts have no unit, no digit on one side of the point, a sign or an exponent, go
    // past 86400s, or give a fraction of a microsecond ("1.0001ms" is 1000.1 µs).
    for (const char* bad :
         {"", "s", "ms", "12", "1.s", ".s", "-1s", "1e3s", "86400.000001s", "1.0001ms"}) {
        EXPECT_FALSE(quern::parseTime(bad)) << bad;
    }
    // parseSeconds takes a bare number as seconds, which parseTime refuses ("12" is in the list
    // above).
    EXPECT_EQ(quern::parseSeconds("30"), 30'000'000u)
        << "a plain number counts as seconds on the command line";
    EXPECT_EQ(quern::parseSeconds("1500ms"), 1'500'000u);
}

TEST(ButtonScript, TheDemoScriptParses) {
    // The demo script has an end line, and its first event comes after 14.5s.
    const ButtonScript demo = quern::parseButtonScript(quern::DEMO_SCRIPT, "demo");
    ASSERT_TRUE(demo.end);
    EXPECT_GT(demo.events.front().time, 14'500'000u)
        << "nothing happens before the worker lists the profiles";
}

}  // namespace
