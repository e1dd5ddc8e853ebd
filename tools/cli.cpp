#include "cli.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <functional>
#include <ostream>

#include "run_command.h"

namespace quern {

namespace {

void addRun(CLI::App& app, RunOptions& options, std::function<void()> onRun) {
    CLI::App* run = app.add_subcommand(
        "run",
        "Run the module on a simulated console over a Memory Stick folder, play a button script "
        "and report what it did: the splash, the overlay, every switch and its renames. Without "
        "--stick and --script it plays the built-in demo.");
    run->add_option("--stick", options.stick,
                    "Memory Stick folder, the one holding PSP/; the module's renames happen "
                    "there. Default: a demo stick made in a fresh temporary folder")
        ->type_name("DIR");
    run->add_option("--script", options.script,
                    "Button script (see docs/run.md). Default: the demo script")
        ->type_name("FILE");
    run->add_option(
           "--duration", options.duration,
           "Virtual time to run, e.g. 30 or 45s or 1500ms. Default: the script's \"end\" line, or "
           "30s or 5s past its last line, whichever is later")
        ->type_name("TIME");
    CLI::Option* frames =
        run->add_option("--frames", options.frames,
                        "Write the frames shown as PNG pictures into this folder (made if "
                        "needed): the first frame and each that differs from the one before")
            ->type_name("DIR");
    CLI::Option* all =
        run->add_flag("--all-frames", options.allFrames, "Write every frame (59.94 a second)");
    CLI::Option* at =
        run->add_option("--frames-at", options.framesAt,
                        "Write only the frames on screen at these times, e.g. 12.1,15s,17500ms")
            ->delimiter(',')
            ->type_name("TIME");
    all->excludes(at);
    all->needs(frames);
    at->needs(frames);
    run->add_option("--trace", options.trace,
                    "Write every system call of the run to this file as JSON lines")
        ->type_name("FILE");
    run->add_option(
           "--background", options.background,
           "The game's picture under the overlay (PNG, JPEG, BMP...), scaled to cover 480 x 272. "
           "Default: a landscape painted by the program")
        ->type_name("IMAGE");
    run->add_flag("--keep-demo-stick", options.keepDemoStick,
                  "Keep the demo Memory Stick in the temporary folder after the run");
    run->callback(std::move(onRun));
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"quern: the Quernsteadfold profile switcher's tools", "quern"};
    app.require_subcommand(1);
    int status = 0;
    RunOptions runOptions;
    addRun(app, runOptions, [&] { status = runCommand(runOptions, out, err); });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        return app.exit(failure, out, err);
    } catch (const std::exception& failure) {
        // What the checks before a run cannot foresee, such as a full temporary folder.
        err << "quern: " << failure.what() << "\n";
        return 1;
    }
    return status;
}

}  // namespace quern
