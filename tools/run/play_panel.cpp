/*
 * Builds the window picture for `quern play`. playCanvas copies the console's screen into a wider
 * canvas and fills the strip on its right with the module's profile list, the folders under PSP/,
 * the latest events, the virtual time and the held buttons; drawHelp is laid over the screen when
 * help is on. keyButtons is the single table of keys to buttons: keysHelp turns it into the
 * `--help` text and drawHelp into the overlay, so both list keys in its order. tell trims the
 * event list, and drawEvents wraps what is left to the panel's width.
 */
#include "run/play_panel.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "common/button_names.h"
#include "run/button_script.h"
#include "run/contact_sheet.h"

#ifdef QUERN_WITH_SDL
#include <SDL.h>
// With SDL each entry carries SDL's own key code for the key.
#define QUERN_KEY(name) SDLK_##name
#else
// Without SDL every key code is 0, so the table still builds for the help text but stands for no
// real key.
#define QUERN_KEY(name) 0
#endif

namespace quern {

namespace {

constexpr uint32_t PANEL_BACKGROUND = rgba(24, 24, 32);
constexpr uint32_t PANEL_TEXT = rgba(230, 230, 220);
constexpr uint32_t PANEL_HEADING = rgba(240, 190, 80);
constexpr uint32_t HELP_BACKGROUND = rgba(0, 0, 0, 0xFF);
// Height in pixels of one line of text, used as the line step throughout.
constexpr int LINE = 10;

// Text in the console's own font, so that names look as the console draws them.
void drawText(Image& image, std::string_view text, int x, int y, uint32_t color) {
    drawFontText(image, text, x, y, 1, color);
}

// The keys over the screen, which is `screenWidth` pixels wide.
void drawHelp(Image& canvas, int screenWidth) {
    constexpr int HELP_LEFT = 80;
    constexpr int HELP_TOP = 40;
    // The box runs from 8 pixels above the heading to 19 lines below it, and 8 pixels past the
    // text on each side. The text needs 168 of those 190 pixels: the heading step, twelve key
    // lines, a gap and three more lines.
    for (int hy = HELP_TOP - 8; hy < HELP_TOP + 19 * LINE; ++hy) {
        for (int hx = HELP_LEFT - 8; hx < screenWidth - HELP_LEFT + 8; ++hx) {
            canvas.at(hx, hy) = HELP_BACKGROUND;
        }
    }
    int line = HELP_TOP;
    drawText(canvas, "Keys", HELP_LEFT, line, PANEL_HEADING);
    line += LINE + 4;
    for (const KeyButton& key : keyButtons()) {
        std::string text = key.key;
        // Pads the key name to 12 columns so the button names line up; the arrow entries after the
        // first have empty names and show a blank column.
        text.resize(12, ' ');
        drawText(canvas, text + buttonNames(key.button), HELP_LEFT, line, PANEL_TEXT);
        line += LINE;
    }
    line += 4;
    for (const char* text :
         {"F1          this help", "F12         screenshot (numbered)", "Escape      quit"}) {
        drawText(canvas, text, HELP_LEFT, line, PANEL_TEXT);
        line += LINE;
    }
}

}  // namespace

const std::vector<KeyButton>& keyButtons() {
    static const std::vector<KeyButton> keys = {
        {"arrows", QUERN_KEY(UP), BUTTON_UP},
        {"", QUERN_KEY(DOWN), BUTTON_DOWN},
        {"", QUERN_KEY(LEFT), BUTTON_LEFT},
        {"", QUERN_KEY(RIGHT), BUTTON_RIGHT},
        {"A", QUERN_KEY(a), BUTTON_SQUARE},
        {"S", QUERN_KEY(s), BUTTON_TRIANGLE},
        {"Z", QUERN_KEY(z), BUTTON_CROSS},
        {"X", QUERN_KEY(x), BUTTON_CIRCLE},
        {"Q", QUERN_KEY(q), BUTTON_L_TRIGGER},
        {"W", QUERN_KEY(w), BUTTON_R_TRIGGER},
        {"Enter", QUERN_KEY(RETURN), BUTTON_START},
        {"Backspace", QUERN_KEY(BACKSPACE), BUTTON_SELECT},
    };
    return keys;
}

std::string keysHelp() {
    // Each key with its buttons; the arrow keys are one line.
    std::vector<std::pair<std::string, std::string>> keys;
    for (const KeyButton& key : keyButtons()) {
        // An entry with an empty key name continues the line before it, so DOWN, LEFT and RIGHT
        // join the "arrow keys" line.
        if (*key.key == '\0' && !keys.empty()) {
            keys.back().second += ", " + buttonNames(key.button);
        } else {
            keys.emplace_back(std::string_view(key.key) == "arrows" ? "arrow keys" : key.key,
                              buttonNames(key.button));
        }
    }
    // Two columns filled downwards, the left one taking the extra entry. The nine merged keys give
    // rows = 5, so row 0 holds keys 0 and 5, and row 4 holds key 4 alone.
    const size_t rows = (keys.size() + 1) / 2;
    std::string text = "Keys (the keyboard is the controller):\n";
    for (size_t row = 0; row < rows; ++row) {
        std::string line = "  ";
        for (size_t i = row; i < keys.size(); i += rows) {
            std::string key = keys[i].first;
            key.resize(12, ' ');
            std::string buttons = keys[i].second;
            // Only the left column is padded to 26; a right-column entry ends its line.
            if (i < rows) {
                buttons.resize(26, ' ');
            }
            line += key + buttons;
        }
        // Trailing spaces left by the padding are cut from each line.
        text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return text +
           "  F1 shows the keys over the screen, F12 saves the window's picture (numbered,\n"
           "  beside --screenshot FILE), Escape or the window's close button quits.";
}

void PlayPanel::tell(std::string event) {
    // Erasing from the front keeps the four latest events, with the newest still last.
    constexpr size_t KEPT = 4;
    events.push_back(std::move(event));
    if (events.size() > KEPT) {
        events.erase(events.begin(), events.end() - KEPT);
    }
}

namespace {

// The panel's text is 26 glyphs wide.
constexpr size_t PANEL_COLUMNS = (PANEL_WIDTH - 16) / 8;

// `text` cut into lines of at most `columns` glyphs, at spaces where it can be.
std::vector<std::string> wrapped(std::string_view text, size_t columns) {
    std::vector<std::string> lines;
    while (text.size() > columns) {
        // rfind looks at indexes up to `columns`, so a space exactly there still cuts. With no
        // space, or only one at index 0, the cut is hard and a long word is split. Example: "ab
        // cd" with 3 columns cuts at 2, giving "ab" and then "cd".
        size_t cut = text.rfind(' ', columns);
        if (cut == std::string_view::npos || cut == 0) {
            cut = columns;
        }
        lines.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
        // Drops the one space at the cut so the next line does not start with it.
        if (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
    }
    lines.emplace_back(text);
    return lines;
}

// What happened last, from `bottom` upwards as far as `top`; returns where it begins.
int drawEvents(Image& canvas, const PlayPanel& panel, int left, int top, int bottom) {
    std::vector<std::string> lines;
    for (const std::string& event : panel.events) {
        for (std::string& line : wrapped(event, PANEL_COLUMNS)) {
            lines.push_back(std::move(line));
        }
    }
    // Number of text lines that fit under the heading, which is LINE + 2 tall. Example: top 100
    // and bottom 200 give (200 - 100 - 12) / 10 = 8.
    const int room = std::max(0, (bottom - top - LINE - 2) / LINE);
    if (lines.empty() || room == 0) {
        // With nothing drawn, the lists above may run down to `bottom`.
        return bottom;
    }
    if (static_cast<int>(lines.size()) > room) {
        // The oldest lines are dropped, so the newest stay visible.
        lines.erase(lines.begin(), lines.end() - room);
    }
    // The block is bottom-aligned: the heading goes just high enough for the last line to end at
    // `bottom`.
    int y = bottom - static_cast<int>(lines.size()) * LINE - LINE - 2;
    const int begins = y;
    drawText(canvas, "What happened", left, y, PANEL_HEADING);
    y += LINE + 2;
    for (const std::string& line : lines) {
        drawText(canvas, line, left, y, PANEL_TEXT);
        y += LINE;
    }
    return begins;
}

}  // namespace

Image playCanvas(const Image& screen, const PlayPanel& panel) {
    // The canvas is widened by the panel and filled with the panel's colour. Screen rows are
    // copied one by one because the two row widths differ.
    Image canvas(screen.width + PANEL_WIDTH, screen.height, PANEL_BACKGROUND);
    for (int y = 0; y < screen.height; ++y) {
        std::copy_n(&screen.pixels[static_cast<size_t>(y) * screen.width], screen.width,
                    &canvas.at(0, y));
    }
    const int left = screen.width + 8;
    // Leaves two lines and a gap at the bottom for the time and the buttons.
    const int bottom = screen.height - 2 * LINE - 4;
    // What happened keeps its place at the bottom; the lists above stop short of it.
    const int listEnd = drawEvents(canvas, panel, left, screen.height / 2, bottom - 4);
    int y = 6;
    // True when `lines` more lines starting at y still end at or above where the events begin.
    const auto fits = [&](int lines) { return y + lines * LINE <= listEnd; };
    drawText(canvas, "Profiles listed", left, y, PANEL_HEADING);
    y += LINE + 2;
    // Each profile takes two lines. Absent entries are skipped but keep their table index in the
    // shown number, so the numbers can have gaps.
    for (size_t i = 0; i < panel.table.size() && fits(2); ++i) {
        const Profile& profile = panel.table[i];
        if (!profile.present) {
            continue;
        }
        // `selected` is an optional, and an empty one matches no index.
        const bool selected = panel.selected == static_cast<int>(i);
        if (selected) {
            // The highlight spans the whole panel, from a pixel above the folder line through the
            // name line.
            for (int row = y - 1; row < y + 2 * LINE; ++row) {
                for (int x = screen.width; x < canvas.width; ++x) {
                    canvas.at(x, row) = PANEL_SELECTED;
                }
            }
            drawText(canvas, ">", left, y + LINE / 2, PANEL_HEADING);
        }
        const uint32_t color = selected ? PANEL_HEADING : PANEL_TEXT;
        // Indexes below 10 get an extra space so the folders line up; the name is drawn under the
        // folder, indented by 24 more pixels.
        const std::string line = std::to_string(i) + (i < 10 ? "  " : " ") + profile.folder;
        drawText(canvas, line, left + 8, y, color);
        drawText(canvas, profile.name, left + 8 * 4, y + LINE, color);
        y += 2 * LINE + 2;
    }
    y += 4;
    if (fits(2)) {
        drawText(canvas, "Folders under PSP/", left, y, PANEL_HEADING);
        y += LINE + 2;
        for (const std::string& folder : panel.folders) {
            if (!fits(1)) {
                break;
            }
            drawText(canvas, folder, left, y, PANEL_TEXT);
            y += LINE;
        }
    }
    drawText(canvas, formatTimeColumn(panel.virtualTime), left, bottom, PANEL_TEXT);
    // Shows the held buttons' names, or a reminder of F1 when none is held.
    drawText(canvas, panel.held != 0 ? buttonNames(panel.held) : "F1: keys", left,
             bottom + LINE + 2, PANEL_TEXT);
    // Drawn last so that it covers the screen part of the canvas.
    if (panel.help) {
        drawHelp(canvas, screen.width);
    }
    return canvas;
}

}  // namespace quern
