// The settings reader against the profile record's invariants and against a second reading of
// the same file: the one `quern check` explains files with, written on its own with
// std::string (line ends, the first "=", the key and value cuts, the 100-byte blocks whose first
// NUL ends their text, the nine keys, the numbers and the final fix-ups). Whatever check says a
// file comes to must be what the module makes of it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "check_support.h"
#include "checks.h"
#include "companion/check/check.h"
#include "console.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"

namespace fuzz_checks {

namespace {

constexpr uint32_t OPAQUE = 0xFF000000;

ButtonMask letterBits() {
    ButtonMask bits = 0;
    for (const ButtonMask bit : LETTER_BUTTONS) {
        bits |= bit;
    }
    return bits;
}

void checkInvariants(Failures& failures, const Profile& p) {
    failures.expect(p.present == 1, "present must be 1");
    const size_t nameLength = strnlen(p.name, sizeof p.name);
    failures.expect(nameLength >= 1 && nameLength <= MAX_NAME_LENGTH,
                    "name must have 1 to 15 characters and its NUL");
    failures.expect(p.guiX >= MIN_GUI && p.guiX <= MAX_GUI_X, "guiX must lie in 1..353");
    failures.expect(p.guiY >= MIN_GUI && p.guiY <= MAX_GUI_Y, "guiY must lie in 1..215");
    failures.expect(p.showButtons != 0, "showButtons must never be 0");
    failures.expect((p.showButtons & ~letterBits()) == 0,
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

void checkAgainstCheck(Failures& failures, const Profile& p,
                       const quern::check::SettingsOutcome& e) {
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
    failures.expectEqual("parseColor without a text", parseColor(nullptr, FALLBACK), FALLBACK);
    const uint32_t mask = parseButtonLetters(text.c_str());
    failures.expect((mask & ~letterBits()) == 0,
                    "parseButtonLetters must give only bits of the letter table");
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
    const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
    checkAgainstCheck(failures, profileTable[0],
                      quern::check::readSettings("profile.infos", bytes).outcome);
    checkParsers(failures, input);
    const auto& trace = console.trace();
    failures.expectEqual("opens", trace.count(sim::Call::IoOpen), 1u);
    failures.expectEqual("closes", trace.count(sim::Call::IoClose), 1u);
    failures.expect(trace.count(sim::Call::IoRead) <= input.size() / READ_BLOCK_SIZE + 2,
                    "the file is read in blocks of 100 bytes and no further than its end");
    failures.expectEqual("descriptors left open", console.stick().openDescriptorCount(), 0u);
    return failures.text();
}

}  // namespace fuzz_checks
