// The command line: every command a function that adds its options, and one table of them. Past
// 500 lines as fourteen commands' options and help are here; the help's layout is cli_help. The
// next cut is by command family (run and play, the profiles, the plug-in, backups), each in a
// file of its own with this table kept here.
#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_help.h"
#include "companion/backup/backup_commands.h"
#include "companion/companion_commands.h"
#include "companion/copy_save/copy_save_command.h"
#include "companion/delete/delete_command.h"
#include "companion/install/install_commands.h"
#include "runtime/module.h"
#ifdef QUERN_WITH_RUN
#include "run/play_command.h"
#include "run/play_panel.h"
#include "run/run_command.h"
#endif

namespace quern {

namespace {

// What a command's callback needs: the streams, what is known of the terminal, and where its
// exit status goes.
struct CommandContext {
    // The streams every command callback writes to; the context lives in runCommandLine's frame
    // and is captured by reference, so it outlives each callback.
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // Terminal facts copied into a command's options when its callback runs, not read from the
    // command line.
    const Environment& environment;
    // Stays 0 unless the one command that ran sets it; runCommandLine returns it.
    int status = 0;
};

// Required, so any command taking a stick fails to parse without it; the option is returned so
// callers can adjust it, as addPluginStick does with its description.
CLI::Option* addStick(CLI::App& command, std::filesystem::path& stick) {
    return command
        .add_option("--stick", stick,
                    "The Memory Stick's root folder, the one holding PSP/ (a stick mounted over "
                    "USB)")
        ->required()
        ->type_name("DIR");
}

// Returned so a command can chain a rule or its own description onto it, as run and delete do.
CLI::Option* addForce(CLI::App& command, bool& force) {
    return command.add_flag("--force", force, "Replace an output file that exists already");
}

// --fit as a word; a wrong word is named as such.
CLI::Option* addFit(CLI::App& command, PictureFit& fit) {
    // The callback runs only when --fit is given; otherwise fit keeps the value its options struct
    // starts with, and "crop" is only what the help shows.
    return command
        .add_option_function<std::string>(
            "--fit",
            [&fit](const std::string& word) {
                // The validator has already refused every word but crop and pad, so anything not
                // "pad" here is "crop".
                fit = word == "pad" ? PictureFit::Pad : PictureFit::Crop;
            },
            "crop: fill the square, cutting the longer side; pad: keep it whole")
        ->check(CLI::Validator(
            [](std::string& word) {
                // An empty string passes; any other is the error CLI11 reports, naming the wrong
                // word.
                return word == "crop" || word == "pad" ? std::string()
                                                       : "'" + word + "' is neither crop nor pad";
            },
            ""))
        ->type_name("crop|pad")
        ->default_str("crop");
}

#ifdef QUERN_WITH_RUN
void addRun(CLI::App& app, CommandContext& context) {
    // The options are owned by a shared_ptr that the callback captures, so they outlive this
    // function; CLI11 writes into them through the reference bound here.
    auto shared = std::make_shared<RunOptions>();
    RunOptions& options = *shared;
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
    run->add_option("--duration", options.duration,
                    "Virtual time to run, e.g. 30 or 45s or 1500ms. Default: the script's \"end\" "
                    "line, or 30s or 5s past its last line, whichever is later")
        ->type_name("TIME");
    // Kept so that --all-frames and --frames-at can require it below.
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
            ->type_name("TIME,...");
    // The two frame choices exclude each other and each needs --frames, so "quern run
    // --all-frames" alone is a parse error.
    all->excludes(at);
    all->needs(frames);
    at->needs(frames);
    run->add_option("--trace", options.trace,
                    "Write every system call of the run to this file as JSON lines; - for the "
                    "standard output (the report then goes to the error stream)")
        ->type_name("FILE");
    run->add_option("--background", options.background,
                    "The game's picture under the overlay (PNG, JPEG, BMP...), scaled to cover "
                    "480 x 272. Default: a landscape painted by the program")
        ->type_name("IMAGE");
    run->add_flag("--keep-demo-stick", options.keepDemoStick,
                  "Keep the demo Memory Stick in the temporary folder after the run");
    run->add_option("--pixel-format", options.pixelFormat,
                    "The framebuffer's pixel format, as a game sets it: 8888 (32-bit), or 5650, "
                    "5551, 4444 (16-bit). Default: 8888")
        ->type_name("8888|5650|5551|4444");
    run->add_option("--buffer-width", options.bufferWidth,
                    "The framebuffer's row width in pixels, 480 to 1024. Default: 512")
        ->type_name("N");
    CLI::Option* module =
        run->add_option("--module", options.module,
                        "Run this module file (quernsteadfold.prx) on the emulated console CPU "
                        "instead of the module compiled into this program")
            ->type_name("FILE");
    run->add_flag("--profile", options.profile,
                  "With --module: what the module file costs the console's CPU, its "
                  "instructions per frame and per painted pixel, its stack and its size")
        ->needs(module);
    run->add_option("--animation", options.animation,
                    "Write the run as one animated WebP picture, every frame held as long as it "
                    "was on screen; any browser plays it")
        ->type_name("FILE");
    run->add_option("--contact-sheet", options.contactSheet,
                    "Write one PNG of the frames that matter (the splash, each opening, step and "
                    "switch of the overlay), each with its time, event and selected profile")
        ->type_name("FILE");
    run->add_option("--scale", options.scale,
                    "Enlarge every pixel of the frames, the animation and the contact sheet this "
                    "many times (1 to 8)")
        ->type_name("N")
        ->capture_default_str();
    run->add_flag("--json", options.json,
                  "Print a summary as JSON instead of the report, for scripts");
    // The shared --force, with a description of what it replaces in this command.
    addForce(*run, options.force)
        ->description(
            "Replace output files that exist already: frames of an earlier run in the "
            "--frames folder, the --trace file; and write frames of more than 1 GB without "
            "asking");
    run->footer(
        "Examples:\n"
        "  quern run --frames out/frames\n"
        "  quern run --animation demo.webp --contact-sheet demo.png --scale 2\n"
        "  quern run --stick copy-of-stick --script steps.txt --trace calls.jsonl");
    // The callback runs only when run is the command given, and fills the terminal-dependent
    // options from the environment at that moment.
    run->callback([&context, shared] {
        shared->showProgress = context.environment.errorIsTerminal;
        shared->canAsk = context.environment.inputIsTerminal;
        context.status = runCommand(*shared, context.in, context.out, context.err);
    });
}

void addPlay(CLI::App& app, CommandContext& context) {
    // Built like run: options in a shared_ptr that the callback keeps alive.
    auto shared = std::make_shared<PlayOptions>();
    PlayOptions& play = *shared;
    CLI::App* playCommandLine = app.add_subcommand(
        "play",
        "The simulated console live in a window, paced to real time: the game's picture with the "
        "module's overlay, the keyboard as the controller (the keys below; F1 shows them too), "
        "and beside the screen the profiles with the one selected, the folders and how each "
        "switch ended. When another command changes the stick meanwhile, the console starts "
        "again over it");
    playCommandLine
        ->add_option("--stick", play.stick,
                     "Memory Stick folder, the one holding PSP/; the module's renames happen "
                     "there. Default: a demo stick made in a fresh temporary folder")
        ->type_name("DIR");
    playCommandLine
        ->add_option("--module", play.module,
                     "Run this module file (quernsteadfold.prx) on the emulated console CPU "
                     "instead of the module compiled into this program")
        ->type_name("FILE");
    playCommandLine->add_option("--background", play.background, "The game's picture")
        ->type_name("IMAGE");
    playCommandLine
        ->add_option("--from", play.from,
                     "Virtual time reached at once, before the window shows it in real time "
                     "(the module sleeps 12s after its start)")
        ->type_name("TIME")
        ->capture_default_str();
    playCommandLine
        ->add_option("--scale", play.scale,
                     "The window's first size, in whole multiples of the console's pixels. "
                     "Default: the largest that fits the screen")
        ->type_name("N");
    playCommandLine
        ->add_option("--screenshot", play.screenshot,
                     "Where F12 saves the window's pictures (PNG), numbered: shot.png gives "
                     "shot-1.png, shot-2.png... (none is ever replaced)")
        ->type_name("FILE");
    // The keys' help comes from cli_help and heads the footer, so play's help lists the keyboard
    // controls before its example.
    playCommandLine->footer(keysHelp() +
                            "\n\nExample:\n  quern play --stick copy-of-stick --screenshot "
                            "shot.png");
    playCommandLine->callback(
        [&context, shared] { context.status = playCommand(*shared, context.out, context.err); });
}

#else
// What this build lacks: the command is known, the help says it is not here, and so does the
// command, in one line.
void addMissing(CLI::App& app, CommandContext& context, const std::string& name,
                const std::string& why) {
    // Registered like a real command, so the help lists it with the reason it is missing.
    CLI::App* command = app.add_subcommand(name, "Not in this build: " + why);
    // Extras are allowed and the command's own help flag is removed, so options given with it are
    // not refused by this command.
    command->allow_extras();
    command->set_help_flag();
    command->callback([&context, name, why] {
        context.err << "quern: " << name << " is not in this build of quern: " << why << "\n";
        // Status 1: the command was understood but cannot run in this build.
        context.status = 1;
    });
}

// Same name as the real addRun, so the COMMANDS table is the same in both builds.
void addRun(CLI::App& app, CommandContext& context) {
    addMissing(app, context, "run", "the simulated console's runs are in the Linux build");
}

void addPlay(CLI::App& app, CommandContext& context) {
    addMissing(app, context, "play", "the simulated console's window is in the Linux build");
}
#endif

void addList(CLI::App& app, CommandContext& context) {
    // Options held in a shared_ptr captured by the callback, as in every command below.
    auto shared = std::make_shared<ListOptions>();
    ListOptions& list = *shared;
    CLI::App* listCommandLine =
        app.add_subcommand("list", "The profiles as the module lists them, in its order");
    addStick(*listCommandLine, list.stick);
    listCommandLine->add_flag("--json", list.json, "As JSON, for scripts");
    listCommandLine->footer("Example:\n  quern list --stick /media/stick");
    listCommandLine->callback(
        [&context, shared] { context.status = listCommand(*shared, context.out, context.err); });
}

void addSwitch(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<SwitchOptions>();
    SwitchOptions& switching = *shared;
    CLI::App* switchCommandLine = app.add_subcommand(
        "switch", "Make a stored profile the active save data with the module's own two renames");
    addStick(*switchCommandLine, switching.stick);
    // Not marked required, unlike edit's target, so a switch command line may name none;
    // switchCommand decides what that means.
    switchCommandLine
        ->add_option("target", switching.target,
                     "Entry number, folder name or profile name, as `quern list` shows them")
        ->type_name("PROFILE");
    // The long and the short name set the same flag.
    switchCommandLine->add_flag("--yes,-y", switching.yes, "Do not ask before renaming");
    switchCommandLine->add_flag(
        "--repair", switching.repair,
        "Put right a switch that was cut short (killed, cable pulled): the first rename is taken "
        "back. Any switch does this first, asking");
    switchCommandLine->add_flag("--dry-run", switching.dryRun, "Show the renames, rename nothing");
    switchCommandLine->footer("Example:\n  quern switch --stick /media/stick Moss");
    switchCommandLine->callback([&context, shared] {
        // Whether the command may ask is set from the environment when it runs.
        shared->canAsk = context.environment.inputIsTerminal;
        context.status = switchCommand(*shared, context.in, context.out, context.err);
    });
}

void addCheck(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<CheckOptions>();
    CheckOptions& check = *shared;
    // The exit statuses named here are the ones checkCommand returns; usage errors exit 2 as well.
    CLI::App* checkCommandLine =
        app.add_subcommand("check",
                           "Explain everything the module would ignore, cut, clamp or replace "
                           "(exit status 1 when something is wrong, 2 when the stick cannot be "
                           "checked)");
    addStick(*checkCommandLine, check.stick);
    checkCommandLine->add_flag("--json", check.json, "As JSON, for scripts");
    checkCommandLine->footer("Example:\n  quern check --stick /media/stick");
    checkCommandLine->callback(
        [&context, shared] { context.status = checkCommand(*shared, context.out, context.err); });
}

// The settings and the picture that `new` and `edit` both take.
void addProfileSettings(CLI::App* command, ProfileOptions& options) {
    // Takes a pointer, unlike the other helpers, since new and edit each pass their own
    // subcommand.
    command
        ->add_option("--picture", options.picture,
                     "Any PNG or JPEG, made into the 40 x 40 profile picture as `quern "
                     "picture` does")
        ->type_name("IMAGE");
    // The same crop-or-pad word handling as the picture command.
    addFit(*command, options.fit);
    command->add_option("--border", options.border, "Colour of the frames")->type_name("RRGGBB");
    command->add_option("--box", options.box, "Colour of the name box")->type_name("RRGGBB");
    command->add_option("--text", options.text, "Colour of the name")->type_name("RRGGBB");
    command
        ->add_option("--show", options.show,
                     "The buttons held together to open the overlay while this profile is "
                     "active, e.g. square or select+up")
        ->type_name("BUTTONS");
    command
        ->add_option("--position", options.position,
                     "Top-left corner of the overlay while this profile is active, X from 1 "
                     "to 353 and Y from 1 to 215")
        ->type_name("X,Y");
    command->add_flag("--switch-on-press", options.switchOnPress,
                      "Switch when the show buttons are pressed again, not when released");
    // Not addForce's --force: here it accepts L or R among the show buttons rather than replacing
    // files.
    command->add_flag("--force", options.force,
                      "Take show buttons with L or R all the same (the overlay reads those "
                      "triggers while the show buttons are held: L stops the module at the "
                      "first tap of R, R steps at once)");
}

void addNew(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<ProfileOptions>();
    ProfileOptions& made = *shared;
    CLI::App* newCommandLine = app.add_subcommand(
        "new",
        "Make a new stored profile: the next free SAVEDATA_n folder with a settings file the "
        "module reads as asked, and a picture; then check it");
    addStick(*newCommandLine, made.stick);
    // The one required positional of new; without it the command line does not parse.
    newCommandLine->add_option("name", made.name, "The name the overlay shows (up to 15 glyphs)")
        ->required()
        ->type_name("NAME");
    addProfileSettings(newCommandLine, made);
    newCommandLine->footer(
        "Example:\n  quern new --stick /media/stick Moss --picture moss.jpg --show square+l");
    newCommandLine->callback([&context, shared] {
        context.status = newProfileCommand(*shared, context.out, context.err);
    });
}

void addEdit(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<ProfileOptions>();
    ProfileOptions& edited = *shared;
    CLI::App* editCommandLine = app.add_subcommand(
        "edit",
        "Change the settings or the picture of a profile: only what is given changes, every "
        "other line of its settings file stays");
    addStick(*editCommandLine, edited.stick);
    // Required here: edit must be told which profile to change.
    editCommandLine
        ->add_option("target", edited.target,
                     "Entry number, folder name or profile name, as `quern list` shows them")
        ->required()
        ->type_name("PROFILE");
    editCommandLine
        ->add_option("--name", edited.name, "The name the overlay shows (up to 15 glyphs)")
        ->type_name("NAME");
    addProfileSettings(editCommandLine, edited);
    // Only edit offers release as a flag, since a new profile switches on release unless
    // --switch-on-press is given.
    editCommandLine->add_flag("--switch-on-release", edited.switchOnRelease,
                              "Switch when the show buttons are released (the default)");
    editCommandLine->footer("Example:\n  quern edit --stick /media/stick Moss --position 16,200");
    editCommandLine->callback([&context, shared] {
        context.status = editProfileCommand(*shared, context.out, context.err);
    });
}

void addPreview(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<PreviewOptions>();
    PreviewOptions& preview = *shared;
    CLI::App* previewCommandLine = app.add_subcommand(
        "preview", "The overlay exactly as the module draws it, as a PNG picture of the screen");
    addStick(*previewCommandLine, preview.stick);
    previewCommandLine
        ->add_option("--selection", preview.selection, "Entry number, folder name or profile name")
        ->type_name("PROFILE")
        ->capture_default_str();
    previewCommandLine
        ->add_option("--background", preview.background,
                     "The game's picture under the overlay. Default: a landscape painted by the "
                     "program")
        ->type_name("IMAGE");
    // Required; "-" sends the PNG to standard output.
    previewCommandLine
        ->add_option("--output,-o", preview.output, "The PNG to write; - for standard output")
        ->required()
        ->type_name("FILE");
    previewCommandLine
        ->add_option("--scale", preview.scale, "Enlarge every pixel this many times (1 to 8)")
        ->type_name("N")
        ->capture_default_str();
    addForce(*previewCommandLine, preview.force);
    previewCommandLine->footer(
        "Example:\n  quern preview --stick /media/stick --selection Tide --scale 2 -o "
        "preview.png");
    previewCommandLine->callback(
        [&context, shared] { context.status = previewCommand(*shared, context.out, context.err); });
}

void addPicture(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<PictureOptions>();
    PictureOptions& picture = *shared;
    CLI::App* pictureCommandLine =
        app.add_subcommand("picture", "Turn any PNG or JPEG into a profile.bmp the module accepts");
    pictureCommandLine
        ->add_option("image", picture.image, "The picture to turn into a profile picture")
        ->required()
        ->type_name("IMAGE");
    pictureCommandLine
        ->add_option("--output,-o", picture.output, "The file to write; - for standard output")
        ->type_name("FILE")
        ->default_str("profile.bmp");
    addFit(*pictureCommandLine, picture.fit);
    pictureCommandLine
        ->add_option("--pad-color", picture.padColor,
                     "Colour around a padded picture and under transparency")
        ->type_name("RRGGBB")
        ->capture_default_str();
    addForce(*pictureCommandLine, picture.force);
    pictureCommandLine->footer("Example:\n  quern picture holiday.jpg --fit crop -o profile.bmp");
    pictureCommandLine->callback(
        [&context, shared] { context.status = pictureCommand(*shared, context.out, context.err); });
}

void addFontSheet(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<FontSheetOptions>();
    FontSheetOptions& sheet = *shared;
    CLI::App* sheetCommandLine =
        app.add_subcommand("font-sheet", "The built-in font's 256 glyphs as a PNG picture");
    sheetCommandLine
        ->add_option("--output,-o", sheet.output, "The PNG to write; - for standard output")
        ->type_name("FILE")
        ->default_str("font-sheet.png");
    sheetCommandLine
        ->add_option("--scale", sheet.scale, "Enlarge every pixel this many times (1 to 8)")
        ->type_name("N")
        ->capture_default_str();
    addForce(*sheetCommandLine, sheet.force);
    sheetCommandLine->footer("Example:\n  quern font-sheet --scale 4 -o font-sheet.png");
    sheetCommandLine->callback([&context, shared] {
        context.status = fontSheetCommand(*shared, context.out, context.err);
    });
}

// firmware: where the custom firmware's own folder is, and --sync.
void addFirmwareFolders(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<FirmwareOptions>();
    CLI::App* command = app.add_subcommand(
        "firmware",
        "Where the custom firmware's own folder (ARK-4's ARK_01234) is in each profile: the "
        "module does not switch to a profile without it while the active save data has one");
    // Bound straight through the shared_ptr, with no local reference needed.
    addStick(*command, shared->stick);
    command->add_flag(
        "--sync", shared->sync,
        "Copy the active save data's folder (or, when it has none, the newest one) into every "
        "profile that lacks it or holds a different one; a replaced copy is kept in "
        "QUERN_BACKUPS");
    command->footer(
        "Examples:\n  quern firmware --stick /media/stick\n"
        "  quern firmware --stick /media/stick --sync");
    command->callback([&context, shared] {
        context.status = firmwareCommand(*shared, context.out, context.err);
    });
}

// The stick option of install, uninstall and status, which also take a PS Vita's folder.
CLI::Option* addPluginStick(CLI::App& command, std::filesystem::path& stick) {
    // The same required option as addStick, with a description that also admits a PS Vita folder.
    return addStick(command, stick)
        ->description(
            "The Memory Stick's root folder, the one holding PSP/, or a PS Vita's folder "
            "holding pspemu/");
}

// --firmware as a word; a wrong word is named as such.
CLI::Option* addFirmware(CLI::App& command, std::optional<install::Firmware>& firmware,
                         const std::string& description) {
    std::string words;
    // Every firmware word joined by "|"; it serves both as the type name in the help and in the
    // error message, so the two always agree.
    for (const install::Firmware each : install::ALL_FIRMWARES) {
        words += (words.empty() ? "" : "|") + install::firmwareWord(each);
    }
    return command
        .add_option_function<std::string>(
            "--firmware",
            [&firmware](const std::string& word) { firmware = install::firmwareOfWord(word); },
            description)
        ->check(CLI::Validator(
            [words](std::string& word) {
                // A word firmwareOfWord cannot map is refused, naming it and the known words.
                return install::firmwareOfWord(word) ? std::string()
                                                     : "'" + word + "' is none of " + words;
            },
            ""))
        ->type_name(words);
}

void addInstall(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<InstallOptions>();
    CLI::App* install = app.add_subcommand(
        "install",
        "Put the plug-in where the console's firmware looks for it: the module file, and a line "
        "in each plug-in list that turns it on in games and in the system menu (ARK-4's "
        "SEPLUGINS/PLUGINS.TXT, the older firmwares' game.txt and vsh.txt, or the PSP "
        "emulator's PSP/PLUGINS folder). Every other line of a list stays as it is");
    addPluginStick(*install, shared->stick);
    // install's description says an unset firmware is guessed from the stick or asked.
    addFirmware(*install, shared->firmware,
                "The firmware the console runs. Default: the one the stick shows signs of, or "
                "asked");
    install
        ->add_option("--module", shared->module,
                     "The module file to install (quernsteadfold.prx). Default: the one this "
                     "quern carries")
        ->type_name("FILE");
    install->add_flag("--dry-run", shared->dryRun,
                      "Show the changed lines as a diff, write nothing");
    install->footer("Example:\n  quern install --stick /media/stick --dry-run");
    install->callback([&context, shared] {
        // Asking which firmware is possible only with an interactive input.
        shared->canAsk = context.environment.inputIsTerminal;
        context.status = installCommand(*shared, context.in, context.out, context.err);
    });
}

void addUninstall(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<UninstallOptions>();
    CLI::App* uninstall = app.add_subcommand(
        "uninstall",
        "Take the plug-in away: its lines out of the plug-in lists and its module file off the "
        "stick. Nothing else is removed; the stored profiles stay as ordinary folders");
    addPluginStick(*uninstall, shared->stick);
    // For uninstall an unset firmware means every list.
    addFirmware(*uninstall, shared->firmware,
                "Only from this firmware's lists. Default: from every one");
    uninstall->add_flag("--dry-run", shared->dryRun,
                        "Show the changed lines as a diff, remove nothing");
    uninstall->footer("Example:\n  quern uninstall --stick /media/stick");
    uninstall->callback([&context, shared] {
        context.status = uninstallCommand(*shared, context.out, context.err);
    });
}

void addStatus(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<StatusOptions>();
    CLI::App* command = app.add_subcommand(
        "status",
        "Whether the plug-in is installed: its module file (this quern's, another build, "
        "missing) and which lists turn it on in games and in the system menu (exit status 1 "
        "when it is not installed or something is wrong)");
    addPluginStick(*command, shared->stick);
    // Compared with the carried module unless another file is given.
    command
        ->add_option("--module", shared->module,
                     "The module file to compare with. Default: the one this quern carries")
        ->type_name("FILE");
    command->footer("Example:\n  quern status --stick /media/stick");
    command->callback(
        [&context, shared] { context.status = statusCommand(*shared, context.out, context.err); });
}

// The program as a manifest names its maker.
std::string programName() {
    // QUERN_VERSION is a string given when the program is built.
    return std::string("quern ") + QUERN_VERSION;
}

void addBackup(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<BackupOptions>();
    CLI::App* command = app.add_subcommand(
        "backup",
        "Keep profiles in one ZIP archive on this PC: their folders as they are (stored, not "
        "compressed: save data is mostly packed already) and a manifest of every file's size "
        "and SHA-256");
    addStick(*command, shared->stick);
    // Kept so --all can exclude it.
    CLI::Option* target =
        command
            ->add_option("target", shared->target,
                         "Entry number, folder name or profile name, as `quern list` shows them")
            ->type_name("PROFILE");
    // --all together with a target is a parse error.
    command->add_flag("--all", shared->all, "Every listed profile, the active save data too")
        ->excludes(target);
    command->add_option("--output,-o", shared->output, "The archive to write")
        ->required()
        ->type_name("FILE.zip");
    addForce(*command, shared->force);
    command->footer(
        "Examples:\n  quern backup --stick /media/stick Moss -o moss.zip\n"
        "  quern backup --stick /media/stick --all -o stick.zip");
    command->callback([&context, shared] {
        shared->showProgress = context.environment.errorIsTerminal;
        // Named at run time, into the options the manifest is written from.
        shared->program = programName();
        context.status = backupCommand(*shared, context.out, context.err);
    });
}

void addRestore(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<RestoreOptions>();
    CLI::App* command = app.add_subcommand(
        "restore",
        "Make each profile of a backup archive a new stored profile (the next free SAVEDATA_n), "
        "every file checked against the manifest first; nothing on the stick is replaced");
    // Required positional, before --stick on the example's command line; order of positional and
    // options does not matter to CLI11.
    command->add_option("archive", shared->archive, "The archive `quern backup` wrote")
        ->required()
        ->type_name("FILE.zip");
    addStick(*command, shared->stick);
    command
        ->add_option("--as", shared->as,
                     "A new name for the restored profile (up to 15 glyphs), so that it is told "
                     "from the one it was backed up from")
        ->type_name("NAME");
    command->footer("Example:\n  quern restore moss.zip --stick /media/stick --as \"Moss 2\"");
    command->callback([&context, shared] {
        // Progress shows only when the error stream is a terminal.
        shared->showProgress = context.environment.errorIsTerminal;
        context.status = restoreCommand(*shared, context.out, context.err);
    });
}

void addVerify(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<VerifyOptions>();
    CLI::App* command = app.add_subcommand(
        "verify",
        "Check a backup archive as restore would, writing nothing: every entry, every byte, "
        "every SHA-256 against its manifest (exit status 1 when anything differs)");
    // The only argument verify takes: it reads the archive alone and never a stick.
    command->add_option("archive", shared->archive, "The archive to check")
        ->required()
        ->type_name("FILE.zip");
    command->footer("Example:\n  quern verify moss.zip");
    command->callback([&context, shared] {
        shared->showProgress = context.environment.errorIsTerminal;
        context.status = verifyCommand(*shared, context.out, context.err);
    });
}

void addCopySave(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<CopySaveOptions>();
    CLI::App* command = app.add_subcommand(
        "copy-save",
        "Copy one game's save from one profile into another (never moved): a save folder, or "
        "with a game's ID every save folder whose name begins with it");
    addStick(*command, shared->stick);
    command
        ->add_option("save", shared->save,
                     "A save folder's name (ULUS10041DATA00) or a game's ID (ULUS10041)")
        ->required()
        ->type_name("GAME_ID|SAVE_FOLDER");
    // Both --from and --to are required, so a copy always names its two profiles.
    command
        ->add_option("--from", shared->from, "The profile to copy from, as `quern list` names it")
        ->required()
        ->type_name("PROFILE");
    command->add_option("--to", shared->to, "The profile to copy into")
        ->required()
        ->type_name("PROFILE");
    // Without it, a save of that name in the target is left as it is.
    command->add_flag("--replace", shared->replace,
                      "Replace a save of that name the target holds; it is kept in a ZIP archive "
                      "in the stick's QUERN_BACKUPS folder first");
    command->footer(
        "Example:\n  quern copy-save --stick /media/stick ULUS10041 --from Ben --to Moss");
    command->callback([&context, shared] {
        shared->program = programName();
        context.status = copySaveCommand(*shared, context.out, context.err);
    });
}

void addDelete(CLI::App& app, CommandContext& context) {
    auto shared = std::make_shared<DeleteOptions>();
    CLI::App* command = app.add_subcommand(
        "delete",
        "Delete a stored profile, after keeping it in a ZIP archive in the stick's "
        "QUERN_BACKUPS folder (or -o FILE); the active save data is never deleted");
    addStick(*command, shared->stick);
    command
        ->add_option("target", shared->target,
                     "Entry number, folder name or profile name, as `quern list` shows them")
        ->required()
        ->type_name("PROFILE");
    // Kept so --no-backup and --force can refer to it.
    CLI::Option* output =
        command->add_option("--output,-o", shared->output, "Keep the profile in this archive")
            ->type_name("FILE.zip");
    // --no-backup together with -o is a parse error.
    command->add_flag("--no-backup", shared->noBackup, "Keep no backup")->excludes(output);
    // --force only with -o, since otherwise there is no output file of the caller's to replace.
    addForce(*command, shared->force)->needs(output);
    command->add_flag("--yes,-y", shared->yes, "Do not ask before deleting");
    command->footer("Example:\n  quern delete --stick /media/stick Moss");
    command->callback([&context, shared] {
        // Both asking and progress follow what the environment says of the terminal.
        shared->canAsk = context.environment.inputIsTerminal;
        shared->showProgress = context.environment.errorIsTerminal;
        shared->program = programName();
        context.status = deleteCommand(*shared, context.in, context.out, context.err);
    });
}

// Adds one command and its options to the program's command line; its callback runs it, its exit
// status into the context.
using AddCommand = void (*)(CLI::App& app, CommandContext& context);

// Every command, in the order the help lists them. A new command is a function above and a line
// here.
constexpr AddCommand COMMANDS[] = {
    addRun,    addPlay,    addList,    addSwitch,    addCheck,   addFirmwareFolders, addNew,
    addEdit,   addPreview, addPicture, addFontSheet, addInstall, addUninstall,       addStatus,
    addBackup, addRestore, addVerify,  addCopySave,  addDelete,
};

}  // namespace

const char* versionText() {
    // Built once on the first call; the static string keeps the returned pointer valid for the
    // rest of the program.
    static const std::string text = [] {
        const std::string name = module_info.name;
        // A name starting with a quote loses its first and last characters: "\"Foo\"" gives Foo.
        // Element 1 of the version prints before element 0, so {3, 1} shows 1.3.
        return std::string("quern ") + QUERN_VERSION + "; the module " +
               name.substr(name.front() == '"' ? 1 : 0,
                           name.size() - (name.front() == '"' ? 2 : 0)) +
               " " + std::to_string(module_info.version[1]) + "." +
               std::to_string(module_info.version[0]);
    }();
    return text.c_str();
}

int runCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                   std::ostream& err, const Environment& environment) {
    CLI::App app{
        "The tools of the Quernsteadfold profile switcher: watch the module run on a simulated "
        "console, and look after the profiles of a Memory Stick mounted on this PC.",
        "quern"};
    // The help's layout comes from HelpFormatter in cli_help.
    app.formatter(std::make_shared<HelpFormatter>());
    // Exactly one command is required when parsing; a lone --version is answered before parsing
    // starts.
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", "Show this help and exit");
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Show the program's and the module's versions");
    app.footer("Run `quern COMMAND --help` for a command's options and an example.");
    // Every command callback holds a reference to this context, which lives until this function
    // returns.
    CommandContext context{in, out, err, environment};
    // Adds the commands in table order, which is the order the help lists them.
    for (const AddCommand add : COMMANDS) {
        add(app, context);
    }
    // The program's own callback runs after every check of the command line and before the
    // command's: there a command line that is only to be parsed stops.
    struct ParsedOnly {};
    // Only when the environment asks for parsing alone; the exception is caught below and gives
    // status 0.
    if (environment.parseOnly) {
        app.parse_complete_callback([] { throw ParsedOnly{}; });
    }

    // argv[0], the program's own name, is dropped; with argc 0 the min gives 0 and the list is
    // empty.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    // usageProblem looks at the arguments before CLI11 parses them; any problem it names ends the
    // run with status 2 and a hint.
    if (const auto problem = usageProblem(app, args)) {
        // An unknown option after a word that is not an option takes that word as the command:
        // "quern list --bogus" points at `quern list --help`.
        const bool command =
            problem->starts_with("unknown option") && !args.front().starts_with("-");
        err << "quern: " << *problem << "\n"
            << (command ? "Run `quern " + args.front() + " --help` for its options.\n"
                        : std::string("Run `quern --help` for the commands.\n"));
        return 2;
    }
    // Only a lone --version prints here; "quern --version list" goes on to parse.
    if (args == std::vector<std::string>{"--version"}) {
        out << versionText() << "\n";
        return 0;
    }
    try {
        // CLI11 takes argv[0] as the program's name; the chosen command's callback runs inside
        // this call, so its exceptions reach the handlers below.
        app.parse(argc, argv);
    } catch (const ParsedOnly&) {
        return 0;
    } catch (const CLI::CallForHelp&) {
        const CLI::App* shown = &app;
        // The last parsed command wins, so "quern list --help" shows list's help; with no command,
        // the program's own.
        for (const CLI::App* sub : app.get_subcommands()) {
            shown = sub;
        }
        out << shown->help();
        return 0;
    } catch (const CLI::ParseError& failure) {
        // The first parsed command, if any, is named in the hint.
        const auto parsed = app.get_subcommands();
        const std::string command = parsed.empty() ? "" : parsed.front()->get_name();
        err << "quern: " << failure.what() << "\n"
            << "Run `quern " << (command.empty() ? "" : command + " ") << "--help` for "
            << (command.empty() ? "the commands" : "its options") << ".\n";
        // Parse errors exit 2, the same as the problems usageProblem finds.
        return 2;
    } catch (const std::exception& failure) {
        // What the checks before a run cannot foresee, such as a full temporary folder.
        err << "quern: " << failure.what() << "\n";
        return 1;
    }
    // A full disk or a closed pipe behind the standard output must not pass for success.
    out.flush();
    // After the flush, a write that failed anywhere in the command shows in the stream's state.
    if (!out) {
        err << "quern: writing to the standard output failed\n";
        // A command that already failed keeps its own status; a failed write turns success into 1.
        return context.status == 0 ? 1 : context.status;
    }
    return context.status;
}

}  // namespace quern
