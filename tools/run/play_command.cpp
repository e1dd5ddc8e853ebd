#include "run/play_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string_view>
#include <thread>

#include "common/button_names.h"
#include "common/command_errors.h"
#include "common/game_picture.h"
#include "common/output_file.h"
#include "common/signal_block.h"
#include "companion/drawn_text.h"
#include "companion/stick_profiles.h"
#include "console.h"
#include "guest_module.h"
#include "profiles/profile_table.h"
#include "run/button_script.h"
#include "run/contact_sheet.h"
#include "run/demo_stick.h"
#include "run/module_switches.h"
#include "run/play_panel.h"
#include "run/play_session.h"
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
// Room for the window's frame and title bar, which SDL cannot tell before the window exists.
constexpr int WINDOW_FRAME_ALLOWANCE = 48;

// SDL's video, on a display a person sees. Where it finds none, SDL falls back to drivers that
// draw into memory and show nothing ("offscreen", "dummy"): a window there is never seen, so
// that is refused, unless SDL_VIDEODRIVER asks for it. Throws when there is no display.
void startVideo() {
    const bool driverNamed = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!driverNamed && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        throw std::runtime_error(
            "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set. Run "
            "it in a desktop session, or on a virtual display such as Xvfb (SDL_VIDEODRIVER "
            "names another of SDL's drivers)");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("no window can be shown: ") + SDL_GetError());
    }
    const std::string_view driver =
        SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    if (!driverNamed && (driver == "offscreen" || driver == "dummy" || driver.empty())) {
        const char* display = std::getenv("DISPLAY");
        throw std::runtime_error(
            "no display to show the window on: SDL could open none (DISPLAY is \"" +
            std::string(display != nullptr ? display : "") +
            "\") and would draw where nobody sees it. Run it in a desktop session, or on a "
            "virtual display such as Xvfb");
    }
}

// The window's scale: the largest whose window fits the display's usable area (the screen less
// its panels), which is also the most a --scale gets.
int windowScale(std::optional<int> asked, std::ostream& out) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) {
        return asked.value_or(1);
    }
    const int fits = std::clamp(
        std::min(usable.w / WINDOW_WIDTH, (usable.h - WINDOW_FRAME_ALLOWANCE) / WINDOW_HEIGHT), 1,
        MAX_SCALE);
    if (asked && *asked > fits) {
        out << "quern play: --scale " << *asked << " makes a window of " << WINDOW_WIDTH * *asked
            << " x " << WINDOW_HEIGHT * *asked << ", more than the screen's " << usable.w << " x "
            << usable.h << " shows; it opens at --scale " << fits << "\n"
            << std::flush;
        return fits;
    }
    return asked.value_or(fits);
}

// Opens the window: the console's screen with the panel beside it, at `scale` times their
// pixels, in the middle of the screen. Throws when no window can be shown.
void openWindow(SdlWindow& sdl, int scale) {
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

// `base` with a number before its extension: shot.png, 3 gives shot-3.png.
fs::path numbered(const fs::path& base, int number) {
    return base.parent_path() /
           (base.stem().string() + "-" + std::to_string(number) + base.extension().string());
}

// Where F12 saves: --screenshot FILE numbered, the first number whose file does not exist, so
// that no picture replaces another, of this session or an earlier one.
class Screenshots {
  public:
    explicit Screenshots(std::optional<fs::path> base) : base_(std::move(base)) {}
    std::optional<fs::path> next() {
        if (!base_) {
            return std::nullopt;
        }
        std::error_code error;
        while (fs::exists(fs::symlink_status(numbered(*base_, number_), error))) {
            ++number_;
        }
        return numbered(*base_, number_);
    }

  private:
    std::optional<fs::path> base_;
    int number_ = 1;
};

// The window's picture as it is shown, scaled, into the next numbered file; told on `out` and in
// the panel. A picture that cannot be written is told, and the window stays.
void saveScreenshot(SDL_Renderer* renderer, Screenshots& shots, PlayPanel& panel, std::ostream& out,
                    std::ostream& err) {
    const std::optional<fs::path> file = shots.next();
    if (!file) {
        panel.tell("F12: give --screenshot FILE to save the window's pictures");
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    Image shot(width, height);
    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, shot.pixels.data(),
                         width * 4);
    try {
        writeOutput(*file, encodePng(shot.pixels, shot.width, shot.height), NEVER_REPLACE, out);
        out << "quern play: the window's picture is in " << file->string() << "\n" << std::flush;
        panel.tell("saved " + file->filename().string());
    } catch (const std::exception& failure) {
        err << "quern play: " << failure.what() << "\n";
        panel.tell("the picture was not saved: " + file->filename().string());
    }
}

// What was asked, checked before anything is made: the time to reach at once, the window's
// scale, where screenshots go and the game's picture. Throws UsageError for an option that
// cannot be used, and std::runtime_error for a stick the module must not run over.
struct CheckedPlay {
    uint64_t from = 0;
    Image background;
};

CheckedPlay checkPlay(const PlayOptions& options) {
    const auto from = parseSeconds(options.from);
    if (!from) {
        throw UsageError("--from " + options.from + ": expected a time such as 11.5s");
    }
    if (options.scale) {
        if (const auto problem = scaleProblem(*options.scale)) {
            throw UsageError(*problem);
        }
    }
    if (options.screenshot) {
        if (*options.screenshot == "-") {
            throw UsageError(
                "--screenshot -: the window's pictures are files, numbered; give a file name");
        }
        checkOutput(*Screenshots(options.screenshot).next(), NEVER_REPLACE);
    }
    CheckedPlay play{*from, gamePicture(options.background)};
    if (options.stick) {
        companion::requireStick(*options.stick);
        if (const auto refusal = stickRefusal(sim::MemoryStick(*options.stick))) {
            throw std::runtime_error(options.stick->string() + ": " + *refusal +
                                     "; no window was opened");
        }
    }
    return play;
}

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
void present(SdlWindow& sdl, const Image& canvas, PlayState& state, Screenshots& shots,
             PlayPanel& panel, std::ostream& out, std::ostream& err) {
    SDL_UpdateTexture(sdl.texture, nullptr, canvas.pixels.data(), WINDOW_WIDTH * 4);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    if (state.screenshotWanted) {
        saveScreenshot(sdl.renderer, shots, panel, out, err);
    }
    state.screenshotWanted = false;
    SDL_RenderPresent(sdl.renderer);
}

// Said on `out` and in the panel.
void tell(PlayPanel& panel, std::ostream& out, const std::string& event) {
    out << "quern play: " << event << "\n" << std::flush;
    panel.tell(event);
}

// Runs the console paced to real time from the session's start on, one pass about every vertical
// blank, until the window is closed (0), the module file faults (1) or a signal asks to stop
// (130). The session starts again when the stick changed under it.
int playLive(PlaySession& session, const RunStick& stick, SdlWindow& sdl, Screenshots& shots,
             const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    PlayPanel panel;
    panel.folders = foldersUnder(stick.root(), stick.order());
    PlayState state;
    auto started = std::chrono::steady_clock::now();
    auto lastLook = started;
    while (state.running) {
        if (stop) {
            err << "quern play: interrupted; the window was closed\n";
            return 130;
        }
        // The folders change only by a switch, or by another command; a look twice a second is
        // enough to follow them.
        if (std::chrono::steady_clock::now() - lastLook > std::chrono::milliseconds(500)) {
            if (session.stickChanged()) {
                session.start();
                started = std::chrono::steady_clock::now();
                state.pressedAt.clear();
                panel.held = 0;
                tell(panel, out,
                     "the stick changed outside play: the console started again over it");
            }
            panel.folders = foldersUnder(stick.root(), stick.order());
            lastLook = std::chrono::steady_clock::now();
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        const uint64_t now = session.from() + static_cast<uint64_t>(elapsed.count());
        sim::Console& console = session.console();
        pollEvents(now, console, panel, state);
        console.runUntil(std::max(now, console.clock().now()));
        if (session.guest() != nullptr && session.guest()->fault()) {
            err << "quern play: " << session.guest()->fault()->describe() << "\n";
            return 1;
        }
        for (const SwitchNote& note : session.afterRunning()) {
            tell(panel, out, formatTime(note.time / 1000 * 1000) + " " + note.text);
        }
        panel.virtualTime = console.clock().now();
        panel.table = profileTableOf(session.guest());
        panel.selected = session.selected();
        present(sdl, playCanvas(session.screen(), panel), state, shots, panel, out, err);
        // About one picture a vertical blank.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return 0;
}

}  // namespace

int playCommand(const PlayOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("play", err, [&] {
        const StopOnSignals stopOnSignals;
        const CheckedPlay play = checkPlay(options);
        SdlWindow sdl;
        startVideo();
        const int scale = windowScale(options.scale, out);
        const RunStick stick(options.stick);
        PlaySession session(stick, options.module, play.background.pixels, play.from);
        session.start();
        openWindow(sdl, scale);
        Screenshots shots(options.screenshot);
        return playLive(session, stick, sdl, shots, stopOnSignals.requested(), out, err);
    });
}

#endif

}  // namespace quern
