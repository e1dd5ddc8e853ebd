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
#include "run/play_panel.h"
#include "run/run_engine.h"

#ifdef QUERN_WITH_SDL
#include <SDL.h>
#endif

namespace fs = std::filesystem;

namespace quern {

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

// What was asked, checked before anything is made: the time to reach at once and the game's
// picture. Throws UsageError for an option that cannot be used.
struct CheckedPlay {
    uint64_t from = 0;
    Image background;
};

CheckedPlay checkPlay(const PlayOptions& options) {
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
    CheckedPlay play{*from, gamePicture(options.background)};
    if (options.stick) {
        companion::requireStick(*options.stick);
    }
    return play;
}

// The console running live: its stick, the module, and the screen as it last changed.
struct LiveConsole {
    const RunStick& stick;
    sim::Console& console;
    const sim::GuestModule* guest;  // the module file's, if it runs one
    const Image& screen;
};

// Hands the events since the last pass to the state and the console, at virtual time `now`.
void pollEvents(uint64_t now, sim::Console& console, PlayPanel& panel, PlayState& state) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            state.running = false;
        } else if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) &&
                   event.key.repeat == 0) {
            handleKey(event.key, now, console, panel, state);
        }
    }
}

// The screen with the panel, into the window; the screenshot taken when one was asked for.
void present(SdlWindow& sdl, const Image& canvas, PlayState& state,
             const std::optional<fs::path>& screenshot, std::ostream& out) {
    SDL_UpdateTexture(sdl.texture, nullptr, canvas.pixels.data(), WINDOW_WIDTH * 4);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    if (state.screenshotWanted && screenshot) {
        saveScreenshot(sdl.renderer, *screenshot, out);
    }
    state.screenshotWanted = false;
    SDL_RenderPresent(sdl.renderer);
}

// Runs the console paced to real time from `from` on, one pass about every vertical blank, until
// the window is closed (0) or the module file faults (1).
int playLive(const LiveConsole& live, uint64_t from, SdlWindow& sdl, const PlayOptions& options,
             std::ostream& out, std::ostream& err) {
    sim::Console& console = live.console;
    PlayPanel panel;
    panel.folders = foldersUnder(live.stick.root(), live.stick.order());
    PlayState state;
    const auto started = std::chrono::steady_clock::now();
    auto lastFolders = started;
    while (state.running) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        const uint64_t now = from + static_cast<uint64_t>(elapsed.count());
        pollEvents(now, console, panel, state);
        console.runUntil(std::max(now, console.clock().now()));
        if (live.guest != nullptr && live.guest->fault()) {
            err << "quern play: " << live.guest->fault()->describe() << "\n";
            return 1;
        }
        // The folders change only by a switch; a look twice a second is enough to follow it.
        if (std::chrono::steady_clock::now() - lastFolders > std::chrono::milliseconds(500)) {
            panel.folders = foldersUnder(live.stick.root(), live.stick.order());
            lastFolders = std::chrono::steady_clock::now();
        }
        panel.virtualTime = console.clock().now();
        panel.table = profileTableOf(live.guest);
        present(sdl, playCanvas(live.screen, panel), state, options.screenshot, out);
        // About one picture a vertical blank.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return 0;
}

}  // namespace

int playCommand(const PlayOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("play", err, [&] {
        const CheckedPlay play = checkPlay(options);
        const RunStick stick(options.stick);
        sim::Console console(stick.root(), stick.order());
        const LoadedModule module = loadModuleOfRun(console, options.module, false);
        if (!module.loaded) {
            throw std::runtime_error(*module.error);
        }
        console.display().setGamePicture(play.background.pixels);
        Image screen(sim::Frame::WIDTH, sim::Frame::HEIGHT);
        console.display().setFrameSink([&screen](const sim::Frame& frame) {
            if (!frame.sameAsBefore) {
                screen.pixels = frame.pixels;
            }
        });
        console.startModule();
        console.runUntil(play.from);

        SdlWindow sdl;
        openWindow(sdl, options.scale);
        return playLive({stick, console, module.guest, screen}, play.from, sdl, options, out, err);
    });
}

#endif

}  // namespace quern
