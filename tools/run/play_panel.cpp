#include "run/play_panel.h"

#include <algorithm>
#include <string_view>

#include "common/button_names.h"
#include "run/button_script.h"
#include "run/contact_sheet.h"

#ifdef QUERN_WITH_SDL
#include <SDL.h>
#define QUERN_KEY(name) SDLK_##name
#else
#define QUERN_KEY(name) 0
#endif

namespace quern {

namespace {

constexpr uint32_t PANEL_BACKGROUND = rgba(24, 24, 32);
constexpr uint32_t PANEL_TEXT = rgba(230, 230, 220);
constexpr uint32_t PANEL_HEADING = rgba(240, 190, 80);
constexpr uint32_t HELP_BACKGROUND = rgba(0, 0, 0, 0xFF);
constexpr int LINE = 10;

// Text in the console's own font, so that names look as the console draws them.
void drawText(Image& image, std::string_view text, int x, int y, uint32_t color) {
    drawFontText(image, text, x, y, 1, color);
}

// The keys over the screen, which is `screenWidth` pixels wide.
void drawHelp(Image& canvas, int screenWidth) {
    constexpr int HELP_LEFT = 80;
    constexpr int HELP_TOP = 40;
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
        text.resize(12, ' ');
        drawText(canvas, text + buttonNames(key.button), HELP_LEFT, line, PANEL_TEXT);
        line += LINE;
    }
    line += 4;
    for (const char* text :
         {"F1          this help", "F12         screenshot", "Escape      quit"}) {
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

Image playCanvas(const Image& screen, const PlayPanel& panel) {
    Image canvas(screen.width + PANEL_WIDTH, screen.height, PANEL_BACKGROUND);
    for (int y = 0; y < screen.height; ++y) {
        std::copy_n(&screen.pixels[static_cast<size_t>(y) * screen.width], screen.width,
                    &canvas.at(0, y));
    }
    const int left = screen.width + 8;
    int y = 6;
    drawText(canvas, "Profiles listed", left, y, PANEL_HEADING);
    y += LINE + 2;
    for (size_t i = 0; i < panel.table.size(); ++i) {
        const Profile& profile = panel.table[i];
        if (profile.present) {
            const std::string line = std::to_string(i) + (i < 10 ? "  " : " ") + profile.folder;
            drawText(canvas, line, left, y, PANEL_TEXT);
            drawText(canvas, profile.name, left + 8 * 3, y + LINE, PANEL_TEXT);
            y += 2 * LINE + 2;
        }
    }
    y += 4;
    drawText(canvas, "Folders under PSP/", left, y, PANEL_HEADING);
    y += LINE + 2;
    for (const std::string& folder : panel.folders) {
        drawText(canvas, folder, left, y, PANEL_TEXT);
        y += LINE;
    }
    const int bottom = screen.height - 2 * LINE - 4;
    drawText(canvas, formatTimeColumn(panel.virtualTime), left, bottom, PANEL_TEXT);
    drawText(canvas, panel.held != 0 ? buttonNames(panel.held) : "F1: keys", left,
             bottom + LINE + 2, PANEL_TEXT);
    if (panel.help) {
        drawHelp(canvas, screen.width);
    }
    return canvas;
}

}  // namespace quern
