// The button script of `quern run`: what a person does with the controller, line by line, at
// times of the simulated console's clock. The format is described in docs/run.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quern {

// How long a tap holds its buttons unless the line says "for ...": long enough for the module's
// 50 ms sampling while the overlay is closed to see it, short enough to give one L/R step.
constexpr uint64_t DEFAULT_TAP_US = 100'000;
// The latest time a script may name: a day of virtual time.
constexpr uint64_t LATEST_TIME_US = 86'400'000'000;

enum class ScriptAction {
    Hold,     // the buttons go down and stay down
    Release,  // the buttons come up
    Tap,      // the buttons go down and come up again after `duration`
    Stop,     // module_stop
    UsbOn,    // USB mass storage turned on in the system menu: a PC may have the stick
    UsbOff,   // and off again (the USB library stays loaded)
    Sleep,    // the console put to sleep and woken at once
};

struct ScriptEvent {
    uint64_t time = 0;  // virtual microseconds
    ScriptAction action = ScriptAction::Hold;
    uint32_t buttons = 0;   // ButtonMask
    uint64_t duration = 0;  // Tap only
    int line = 0;
    std::string
        text;  // what the line does as written, without its time and comment, for the report
};

struct ButtonScript {
    std::vector<ScriptEvent> events;  // in time order
    std::optional<uint64_t> end;      // the time of the "end" line, if any

    uint64_t lastTime() const;  // of the last event or "end"; 0 for an empty script
};

// A script that cannot be used; what() holds one line per fault, each "file:line: message".
class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole text is checked before anything is returned, so a bad line anywhere means no
// events at all.
ButtonScript parseButtonScript(std::string_view text, std::string_view sourceName);
ButtonScript readButtonScript(const std::filesystem::path& path);

// "12.5s", "800ms", "0.25s": virtual microseconds. None for anything else.
std::optional<uint64_t> parseTime(std::string_view text);
// Like parseTime, but a plain number counts as seconds (for command-line options).
std::optional<uint64_t> parseSeconds(std::string_view text);
// 12500000 -> "12.5s", 800000 -> "0.8s": the shortest exact text parseTime reads back.
std::string formatTime(uint64_t microseconds);
// 12500000 -> "12.500s", to the millisecond, for columns; with `secondsDigits` the whole seconds
// are padded with zeros to that many digits ("000012.500s"), so that such texts sort in time
// order.
std::string formatTimeColumn(uint64_t microseconds, int secondsDigits = 1);

}  // namespace quern
