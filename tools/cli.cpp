#include "cli.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <functional>
#include <ostream>

#include "companion_commands.h"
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
    CLI::Option* module =
        run->add_option("--module", options.module,
                        "Run this module file (quernsteadfold.prx) on the emulated console CPU "
                        "instead of the module compiled into this program")
            ->type_name("FILE");
    run->add_flag("--profile", options.profile,
                  "With --module: what the module file costs the console's CPU, its "
                  "instructions per frame and per painted pixel, its stack and its size")
        ->needs(module);
    run->callback(std::move(onRun));
}

CLI::Option* addStick(CLI::App& command, std::filesystem::path& stick) {
    return command
        .add_option(
            "--stick", stick,
            "The Memory Stick's root folder, the one holding PSP/ (a stick mounted over USB)")
        ->required()
        ->type_name("DIR");
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    CLI::App app{"quern: the Quernsteadfold profile switcher's tools", "quern"};
    app.require_subcommand(1);
    int status = 0;
    RunOptions runOptions;
    addRun(app, runOptions, [&] { status = runCommand(runOptions, out, err); });

    ListOptions list;
    CLI::App* listCommandLine =
        app.add_subcommand("list", "The profiles as the module lists them, in its order");
    addStick(*listCommandLine, list.stick);
    listCommandLine->add_flag("--json", list.json, "As JSON, for scripts");
    listCommandLine->callback([&] { status = listCommand(list, out, err); });

    SwitchOptions switching;
    CLI::App* switchCommandLine = app.add_subcommand(
        "switch", "Make a stored profile the active save data with the module's own two renames");
    addStick(*switchCommandLine, switching.stick);
    switchCommandLine->add_option(
        "target", switching.target,
        "Entry number, folder name or profile name, as `quern list` shows them");
    switchCommandLine->add_flag("--yes,-y", switching.yes, "Do not ask before renaming");
    switchCommandLine->add_flag(
        "--repair", switching.repair,
        "Put right a switch that was cut short (killed, cable pulled): the first rename is taken "
        "back. Any switch does this first, asking");
    switchCommandLine->add_flag("--dry-run", switching.dryRun, "Show the renames, rename nothing");
    switchCommandLine->callback([&] { status = switchCommand(switching, in, out, err); });

    std::filesystem::path checkStick;
    CLI::App* checkCommandLine =
        app.add_subcommand("check",
                           "Explain everything the module would ignore, cut, clamp or replace "
                           "(exit 1 when something is wrong)");
    addStick(*checkCommandLine, checkStick);
    checkCommandLine->callback([&] { status = checkCommand(checkStick, out, err); });

    PreviewOptions preview;
    CLI::App* previewCommandLine = app.add_subcommand(
        "preview", "The overlay exactly as the module draws it, as a PNG picture of the screen");
    addStick(*previewCommandLine, preview.stick);
    previewCommandLine->add_option("--selection", preview.selection,
                                   "Entry number, folder name or profile name (default 0)");
    previewCommandLine
        ->add_option("--background", preview.background, "The game's picture under the overlay")
        ->type_name("IMAGE");
    previewCommandLine->add_option("--output,-o", preview.output, "The PNG to write")
        ->required()
        ->type_name("FILE");
    previewCommandLine->add_option("--scale", preview.scale,
                                   "Enlarge every pixel this many times (1 to 8)");
    previewCommandLine->add_flag("--force", preview.force, "Replace the file if it exists");
    previewCommandLine->callback([&] { status = previewCommand(preview, out, err); });

    PictureOptions picture;
    CLI::App* pictureCommandLine =
        app.add_subcommand("picture", "Turn any PNG or JPEG into a profile.bmp the module accepts");
    pictureCommandLine
        ->add_option("image", picture.image, "The picture to turn into a profile picture")
        ->required();
    pictureCommandLine
        ->add_option("--output,-o", picture.output, "The file to write (default profile.bmp)")
        ->type_name("FILE");
    pictureCommandLine
        ->add_option("--fit", picture.fit,
                     "crop: fill the square, cutting the longer side; pad: keep it whole")
        ->transform(CLI::CheckedTransformer(std::map<std::string, PictureFit>{
            {"crop", PictureFit::Crop}, {"pad", PictureFit::Pad}}));
    pictureCommandLine->add_option("--pad-color", picture.padColor,
                                   "RRGGBB around a padded picture and under transparency");
    pictureCommandLine->add_flag("--force", picture.force, "Replace the file if it exists");
    pictureCommandLine->callback([&] { status = pictureCommand(picture, out, err); });

    std::filesystem::path sheet = "font-sheet.png";
    int sheetScale = 4;
    CLI::App* sheetCommandLine =
        app.add_subcommand("font-sheet", "The built-in font's 256 glyphs as a PNG picture");
    sheetCommandLine->add_option("--output,-o", sheet, "The PNG to write (default font-sheet.png)")
        ->type_name("FILE");
    sheetCommandLine->add_option("--scale", sheetScale,
                                 "Enlarge every pixel this many times (default 4)");
    bool sheetForce = false;
    sheetCommandLine->add_flag("--force", sheetForce, "Replace the file if it exists");
    sheetCommandLine->callback(
        [&] { status = fontSheetCommand(sheet, sheetScale, sheetForce, out, err); });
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
