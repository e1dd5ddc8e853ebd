#include "run/play_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <thread>

#include "common/button_names.h"
#include "common/command_errors.h"
#include "common/game_picture.h"
#include "common/output_file.h"
#include "companion/drawn_text.h"
#include "companion/stick_profiles.h"
#include "console.h"
#include "guest_module.h"
#include "profiles/profile_table.h"
#include "run/button_script.h"
#include "run/contact_sheet.h"
#include "run/demo_stick.h"
#include "run/run_engine.h"

#ifdef QUERN_WITH_SDL
#include <SDL.h>
#define QUERN_KEY(name) SDLK_##name
#else
#define QUERN_KEY(name) 0
#endif

namespace fs = std::filesystem;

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
        constexpr int HELP_LEFT = 80;
        constexpr int HELP_TOP = 40;
        for (int hy = HELP_TOP - 8; hy < HELP_TOP + 19 * LINE; ++hy) {
            for (int hx = HELP_LEFT - 8; hx < screen.width - HELP_LEFT + 8; ++hx) {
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
    return canvas;
}

#ifndef QUERN_WITH_SDL

int playCommand(const PlayOptions&, std::ostream&, std::ostream& err) {
    err << "quern play: this quern was built without SDL2, so it has no window; install "
           "libsdl2-dev and build it again\n";
    return 1;
}

#else

namespace {

struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    ~SdlWindow() {
        if (texture) {
            SDL_DestroyTexture(texture);
        }
        if (renderer) {
            SDL_DestroyRenderer(renderer);
        }
        if (window) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }
};

constexpr int WINDOW_WIDTH = sim::Frame::WIDTH + PANEL_WIDTH;
constexpr int WINDOW_HEIGHT = sim::Frame::HEIGHT;

// Opens the window: the console's screen with the panel beside it, at `scale` times their
// pixels. Throws when no window can be shown.
void openWindow(SdlWindow& sdl, int scale) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("no window can be shown: ") + SDL_GetError());
    }
    sdl.window = SDL_CreateWindow(
        "quern play: Quernsteadfold on a simulated console (F1: keys, Escape: quit)",
        SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WINDOW_WIDTH * scale, WINDOW_HEIGHT * scale,
        SDL_WINDOW_RESIZABLE);
    if (sdl.window) {
        sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    }
    if (sdl.renderer) {
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ABGR8888,
                                        SDL_TEXTUREACCESS_STREAMING, WINDOW_WIDTH, WINDOW_HEIGHT);
    }
    if (!sdl.texture) {
        throw std::runtime_error(std::string("no window can be shown: ") + SDL_GetError());
    }
    // Whole multiples of the console's pixels, whatever size the window is given.
    SDL_RenderSetLogicalSize(sdl.renderer, WINDOW_WIDTH, WINDOW_HEIGHT);
    SDL_RenderSetIntegerScale(sdl.renderer, SDL_TRUE);
}

// What the person has asked of the window so far.
struct PlayState {
    bool running = true;
    bool screenshotWanted = false;
    std::map<ButtonMask, uint64_t> pressedAt;
};

// A key pressed or let go at virtual time `now`: Escape quits, F1 shows the keys, F12 asks for a
// screenshot, and the keys of the console's buttons press and release them.
void handleKey(const SDL_KeyboardEvent& event, uint64_t now, sim::Console& console,
               PlayPanel& panel, PlayState& state) {
    const SDL_Keycode key = event.keysym.sym;
    const bool down = event.type == SDL_KEYDOWN;
    if (key == SDLK_ESCAPE && down) {
        state.running = false;
    } else if (key == SDLK_F1 && down) {
        panel.help = !panel.help;
    } else if (key == SDLK_F12 && down) {
        state.screenshotWanted = true;
    }
    for (const KeyButton& mapped : keyButtons()) {
        if (mapped.keycode != key) {
            continue;
        }
        const uint64_t at = std::max(now, console.clock().now());
        if (down) {
            console.controller().press(at, mapped.button);
            state.pressedAt[mapped.button] = at;
            panel.held |= mapped.button;
        } else {
            // A quick tap is held as long as a script's tap, so that the module's sampling sees
            // it.
            console.controller().release(
                std::max(at, state.pressedAt[mapped.button] + DEFAULT_TAP_US), mapped.button);
            panel.held &= ~mapped.button;
        }
    }
}

// The window's picture as it is shown, scaled, into `file`; a later one replaces it.
void saveScreenshot(SDL_Renderer* renderer, const fs::path& file, std::ostream& out) {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    Image shot(width, height);
    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, shot.pixels.data(),
                         width * 4);
    writeOutput(file, encodePng(shot.pixels, shot.width, shot.height), REPLACE_EXISTING, out);
    out << "quern play: the window's picture is in " << file.string() << "\n" << std::flush;
}

}  // namespace

int playCommand(const PlayOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("play", err, [&] {
        const auto from = parseSeconds(options.from);
        if (!from) {
            throw UsageError("--from " + options.from + ": expected a time such as 11.5s");
        }
        if (const auto problem = scaleProblem(options.scale)) {
            throw UsageError(*problem);
        }
        if (options.screenshot) {
            checkOutput(*options.screenshot, options.force);
        }
        const Image background = gamePicture(options.background);

        if (options.stick) {
            companion::requireStick(*options.stick);
        }
        const RunStick stick(options.stick);
        sim::Console console(stick.root(), stick.order());
        const LoadedModule module = loadModuleOfRun(console, options.module, false);
        if (!module.loaded) {
            throw std::runtime_error(*module.error);
        }
        const sim::GuestModule* guest = module.guest;
        console.display().setGamePicture(background.pixels);
        Image screen(sim::Frame::WIDTH, sim::Frame::HEIGHT);
        console.display().setFrameSink([&screen](const sim::Frame& frame) {
            if (!frame.sameAsBefore) {
                screen.pixels = frame.pixels;
            }
        });
        console.startModule();
        console.runUntil(*from);

        SdlWindow sdl;
        openWindow(sdl, options.scale);
        PlayPanel panel;
        panel.folders = foldersUnder(stick.root(), stick.order());
        PlayState state;
        const auto started = std::chrono::steady_clock::now();
        auto lastFolders = started;
        while (state.running) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started);
            const uint64_t now = *from + static_cast<uint64_t>(elapsed.count());
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) {
                    state.running = false;
                } else if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) &&
                           event.key.repeat == 0) {
                    handleKey(event.key, now, console, panel, state);
                }
            }
            console.runUntil(std::max(now, console.clock().now()));
            if (guest != nullptr && guest->fault()) {
                err << "quern play: " << guest->fault()->describe() << "\n";
                return 1;
            }
            // The folders change only by a switch; a look twice a second is enough to follow it.
            if (std::chrono::steady_clock::now() - lastFolders > std::chrono::milliseconds(500)) {
                panel.folders = foldersUnder(stick.root(), stick.order());
                lastFolders = std::chrono::steady_clock::now();
            }
            panel.virtualTime = console.clock().now();
            panel.table = profileTableOf(guest);
            const Image canvas = playCanvas(screen, panel);
            SDL_UpdateTexture(sdl.texture, nullptr, canvas.pixels.data(), WINDOW_WIDTH * 4);
            SDL_RenderClear(sdl.renderer);
            SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
            if (state.screenshotWanted && options.screenshot) {
                saveScreenshot(sdl.renderer, *options.screenshot, out);
            }
            state.screenshotWanted = false;
            SDL_RenderPresent(sdl.renderer);
            // About one picture a vertical blank.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return 0;
    });
}

#endif

}  // namespace quern
