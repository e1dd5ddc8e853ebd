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

#include "companion/companion_commands.h"
#include "companion/install/install_commands.h"
#include "run/play_command.h"
#include "run/run_command.h"
#include "runtime/module.h"

namespace quern {

namespace {

constexpr size_t HELP_WIDTH = 80;
constexpr size_t OPTION_COLUMN = 26;

// `text` broken into lines of at most `width` columns at spaces, each line after the first
// indented by `indent`. A word longer than a line stands alone.
std::string wrapped(const std::string& text, size_t width, size_t indent, size_t firstColumn) {
    std::string out;
    size_t column = firstColumn;
    std::istringstream words(text);
    std::string word;
    bool lineStart = true;
    while (words >> word) {
        if (!lineStart && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out;
}

std::string optionName(const CLI::Option* option) {
    if (option->get_positional()) {
        std::string name = option->get_name(true);
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        return name;
    }
    std::string names;
    for (const std::string& name : option->get_snames()) {
        names += (names.empty() ? "-" : ", -") + name;
    }
    for (const std::string& name : option->get_lnames()) {
        names += (names.empty() ? "--" : ", --") + name;
    }
    return names;
}

// A flag has no type name; every option that takes a value has one.
bool takesValue(const CLI::Option* option) {
    return !option->get_type_name().empty();
}

std::string optionUsage(const CLI::Option* option) {
    if (option->get_positional()) {
        return optionName(option);
    }
    const std::vector<std::string>& longNames = option->get_lnames();
    std::string text =
        longNames.empty() ? "-" + option->get_snames().front() : "--" + longNames.front();
    if (takesValue(option)) {
        text += " " + option->get_type_name();
    }
    return text;
}

// The help as a person reads it in a terminal: a usage line, what the command does, every
// option with its default, and an example, all within 80 columns.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string out;
        const bool top = app->get_parent() == nullptr;
        std::string usage =
            top ? "Usage: quern COMMAND [OPTIONS]" : "Usage: quern " + app->get_name();
        if (!top) {
            for (const CLI::Option* option : app->get_options()) {
                if (option->get_name() == "--help" || option->get_name() == "-h,--help") {
                    continue;
                }
                const std::string text = optionUsage(option);
                usage += option->get_required() ? " " + text : " [" + text + "]";
            }
        }
        out += wrapped(usage, HELP_WIDTH, 6, 0) + "\n\n";
        out += wrapped(app->get_description(), HELP_WIDTH, 0, 0) + "\n";
        if (top) {
            out += "\nCommands:\n";
            for (const CLI::App* sub : app->get_subcommands({})) {
                out += line(sub->get_name(), sub->get_description());
            }
        }
        out += "\nOptions:\n";
        for (const CLI::Option* option : app->get_options()) {
            std::string name = optionName(option);
            if (!option->get_positional() && takesValue(option)) {
                name += " " + option->get_type_name();
            }
            std::string description = option->get_description();
            if (option->get_required()) {
                description += " (required)";
            } else if (!option->get_default_str().empty()) {
                description += " (default: " + option->get_default_str() + ")";
            }
            out += line(name, description);
        }
        if (!app->get_footer().empty()) {
            out += "\n" + app->get_footer() + "\n";
        }
        return out;
    }

  private:
    static std::string line(const std::string& name, const std::string& description) {
        std::string text = "  " + name;
        if (text.size() + 2 > OPTION_COLUMN) {
            text += "\n" + std::string(OPTION_COLUMN, ' ');
        } else {
            text += std::string(OPTION_COLUMN - text.size(), ' ');
        }
        return text + wrapped(description, HELP_WIDTH, OPTION_COLUMN, OPTION_COLUMN) + "\n";
    }
};

// The number of single-character edits between two words, for suggestions.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean 'x'?" for the nearest of `known`, when it is near.
std::string suggestion(const std::string& word, const std::vector<std::string>& known) {
    const std::string* best = nullptr;
    size_t bestDistance = 3;
    for (const std::string& candidate : known) {
        const size_t distance = editDistance(word, candidate);
        const bool prefix = candidate.size() > 3 && word.size() > 3 &&
                            (candidate.starts_with(word) || word.starts_with(candidate));
        if (distance < bestDistance || (prefix && bestDistance > 1)) {
            best = &candidate;
            bestDistance = prefix ? 1 : distance;
        }
    }
    return best ? "; did you mean '" + *best + "'?" : "";
}

// A command line CLI11 would read wrongly or explain poorly: an unknown command, or an option
// the command does not have (which CLI11 reports as some required option missing). The message,
// or none.
std::optional<std::string> usageProblem(const CLI::App& app, const std::vector<std::string>& args) {
    if (args.empty()) {
        return "no command given";
    }
    const std::string& first = args.front();
    std::vector<std::string> commands;
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
    }
    if (first.starts_with("-")) {
        if (first == "-h" || first == "--help" || first == "--version") {
            return std::nullopt;
        }
        return "unknown option '" + first + "'" + suggestion(first, {"--help", "--version"});
    }
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == first) {
            command = sub;
        }
    }
    if (command == nullptr) {
        return "unknown command '" + first + "'" + suggestion(first, commands);
    }
    std::vector<std::string> known;
    for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames()) {
            known.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            known.push_back("-" + name);
        }
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            continue;
        }
        const std::string name = word.substr(0, word.find('='));
        const CLI::Option* option = command->get_option_no_throw(name);
        if (option == nullptr) {
            return "unknown option '" + name + "' for `quern " + first + "`" +
                   suggestion(name, known);
        }
        if (takesValue(option) && name.size() == word.size()) {
            ++i;  // its value, which may itself start with "-"
        }
    }
    return std::nullopt;
}

CLI::Option* addStick(CLI::App& command, std::filesystem::path& stick) {
    return command
        .add_option("--stick", stick,
                    "The Memory Stick's root folder, the one holding PSP/ (a stick mounted over "
                    "USB)")
        ->required()
        ->type_name("DIR");
}

CLI::Option* addForce(CLI::App& command, bool& force) {
    return command.add_flag("--force", force, "Replace an output file that exists already");
}

// --fit as a word; a wrong word is named as such.
CLI::Option* addFit(CLI::App& command, PictureFit& fit) {
    return command
        .add_option_function<std::string>(
            "--fit",
            [&fit](const std::string& word) {
                fit = word == "pad" ? PictureFit::Pad : PictureFit::Crop;
            },
            "crop: fill the square, cutting the longer side; pad: keep it whole")
        ->check(CLI::Validator(
            [](std::string& word) {
                return word == "crop" || word == "pad" ? std::string()
                                                       : "'" + word + "' is neither crop nor pad";
            },
            ""))
        ->type_name("crop|pad")
        ->default_str("crop");
}

// --firmware as a word; a wrong word is named as such.
CLI::Option* addFirmware(CLI::App& command, std::optional<install::Firmware>& firmware,
                         const std::string& description) {
    std::string words;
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
                return install::firmwareOfWord(word) ? std::string()
                                                     : "'" + word + "' is none of " + words;
            },
            ""))
        ->type_name(words);
}

// install, uninstall and status.
void addInstall(CLI::App& app, const Environment& environment, std::istream& in, std::ostream& out,
                std::ostream& err, int& status, InstallOptions& installing,
                UninstallOptions& uninstalling, StatusOptions& checking) {
    CLI::App* install = app.add_subcommand(
        "install",
        "Put the plug-in where the console's firmware looks for it: the module file, and a line "
        "in each plug-in list that turns it on in games and in the system menu (ARK-4's "
        "SEPLUGINS/PLUGINS.TXT, the older firmwares' game.txt and vsh.txt, or the PSP "
        "emulator's PSP/PLUGINS folder). Every other line of a list stays as it is");
    addStick(*install, installing.stick)
        ->description(
            "The Memory Stick's root folder, the one holding PSP/, or a PS Vita's folder "
            "holding pspemu/");
    addFirmware(*install, installing.firmware,
                "The firmware the console runs. Default: the one the stick shows signs of, or "
                "asked");
    install
        ->add_option("--module", installing.module,
                     "The module file to install (quernsteadfold.prx). Default: the one this "
                     "quern carries")
        ->type_name("FILE");
    install->add_flag("--dry-run", installing.dryRun,
                      "Show the changed lines as a diff, write nothing");
    install->footer("Example:\n  quern install --stick /media/stick --dry-run");
    install->callback([&] {
        installing.canAsk = environment.inputIsTerminal;
        status = installCommand(installing, in, out, err);
    });

    CLI::App* uninstall = app.add_subcommand(
        "uninstall",
        "Take the plug-in away: its lines out of the plug-in lists and its module file off the "
        "stick. Nothing else is removed; the stored profiles stay as ordinary folders");
    addStick(*uninstall, uninstalling.stick)
        ->description(
            "The Memory Stick's root folder, the one holding PSP/, or a PS Vita's folder "
            "holding pspemu/");
    addFirmware(*uninstall, uninstalling.firmware,
                "Only from this firmware's lists. Default: from every one");
    uninstall->add_flag("--dry-run", uninstalling.dryRun,
                        "Show the changed lines as a diff, remove nothing");
    uninstall->footer("Example:\n  quern uninstall --stick /media/stick");
    uninstall->callback([&] { status = uninstallCommand(uninstalling, out, err); });

    CLI::App* statusCommandLine = app.add_subcommand(
        "status",
        "Whether the plug-in is installed: its module file (this quern's, another build, "
        "missing) and which lists turn it on in games and in the system menu (exit status 1 "
        "when it is not installed or something is wrong)");
    addStick(*statusCommandLine, checking.stick)
        ->description(
            "The Memory Stick's root folder, the one holding PSP/, or a PS Vita's folder "
            "holding pspemu/");
    statusCommandLine
        ->add_option("--module", checking.module,
                     "The module file to compare with. Default: the one this quern carries")
        ->type_name("FILE");
    statusCommandLine->footer("Example:\n  quern status --stick /media/stick");
    statusCommandLine->callback([&] { status = statusCommand(checking, out, err); });
}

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
    run->add_option("--duration", options.duration,
                    "Virtual time to run, e.g. 30 or 45s or 1500ms. Default: the script's \"end\" "
                    "line, or 30s or 5s past its last line, whichever is later")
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
            ->type_name("TIME,...");
    all->excludes(at);
    all->needs(frames);
    at->needs(frames);
    run->add_option("--trace", options.trace,
                    "Write every system call of the run to this file as JSON lines")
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
    addForce(*run, options.force)
        ->description(
            "Replace output files that exist already: frames of an earlier run in the "
            "--frames folder, the --trace file");
    run->footer(
        "Examples:\n"
        "  quern run --frames out/frames\n"
        "  quern run --animation demo.webp --contact-sheet demo.png --scale 2\n"
        "  quern run --stick copy-of-stick --script steps.txt --trace calls.jsonl");
    run->callback(std::move(onRun));
}

}  // namespace

const char* versionText() {
    static const std::string text = [] {
        const std::string name = module_info.name;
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
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", "Show this help and exit");
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Show the program's and the module's versions");
    app.footer("Run `quern COMMAND --help` for a command's options and an example.");
    int status = 0;

    RunOptions runOptions;
    addRun(app, runOptions, [&] {
        runOptions.showProgress = environment.errorIsTerminal;
        status = runCommand(runOptions, out, err);
    });

    PlayOptions play;
    CLI::App* playCommandLine = app.add_subcommand(
        "play",
        "The simulated console live in a window, paced to real time: the game's picture with the "
        "module's overlay, the keyboard as the controller (F1 lists the keys), and the stick's "
        "profiles and folders beside the screen, updated after each switch");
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
                     "The window's first size, in whole multiples of the console's pixels")
        ->type_name("N")
        ->capture_default_str();
    playCommandLine
        ->add_option("--screenshot", play.screenshot, "Where F12 saves the window's picture (PNG)")
        ->type_name("FILE");
    addForce(*playCommandLine, play.force);
    playCommandLine->footer("Example:\n  quern play --stick copy-of-stick --scale 3");
    playCommandLine->callback([&] { status = playCommand(play, out, err); });

    ListOptions list;
    CLI::App* listCommandLine =
        app.add_subcommand("list", "The profiles as the module lists them, in its order");
    addStick(*listCommandLine, list.stick);
    listCommandLine->add_flag("--json", list.json, "As JSON, for scripts");
    listCommandLine->footer("Example:\n  quern list --stick /media/stick");
    listCommandLine->callback([&] { status = listCommand(list, out, err); });

    SwitchOptions switching;
    CLI::App* switchCommandLine = app.add_subcommand(
        "switch", "Make a stored profile the active save data with the module's own two renames");
    addStick(*switchCommandLine, switching.stick);
    switchCommandLine
        ->add_option("target", switching.target,
                     "Entry number, folder name or profile name, as `quern list` shows them")
        ->type_name("PROFILE");
    switchCommandLine->add_flag("--yes,-y", switching.yes, "Do not ask before renaming");
    switchCommandLine->add_flag(
        "--repair", switching.repair,
        "Put right a switch that was cut short (killed, cable pulled): the first rename is taken "
        "back. Any switch does this first, asking");
    switchCommandLine->add_flag("--dry-run", switching.dryRun, "Show the renames, rename nothing");
    switchCommandLine->footer("Example:\n  quern switch --stick /media/stick Moss");
    switchCommandLine->callback([&] {
        switching.canAsk = environment.inputIsTerminal;
        status = switchCommand(switching, in, out, err);
    });

    CheckOptions check;
    CLI::App* checkCommandLine =
        app.add_subcommand("check",
                           "Explain everything the module would ignore, cut, clamp or replace "
                           "(exit status 1 when something is wrong, 2 when the stick cannot be "
                           "checked)");
    addStick(*checkCommandLine, check.stick);
    checkCommandLine->add_flag("--json", check.json, "As JSON, for scripts");
    checkCommandLine->footer("Example:\n  quern check --stick /media/stick");
    checkCommandLine->callback([&] { status = checkCommand(check, out, err); });

    FirmwareOptions firmware;
    CLI::App* firmwareCommandLine = app.add_subcommand(
        "firmware",
        "Where the custom firmware's own folder (ARK-4's ARK_01234) is in each profile: the "
        "module does not switch to a profile without it while the active save data has one");
    addStick(*firmwareCommandLine, firmware.stick);
    firmwareCommandLine->add_flag(
        "--sync", firmware.sync,
        "Copy the active save data's folder (or, when it has none, the newest one) into every "
        "profile that lacks it or holds a different one; a replaced copy is kept in "
        "QUERN_BACKUPS");
    firmwareCommandLine->footer(
        "Examples:\n  quern firmware --stick /media/stick\n"
        "  quern firmware --stick /media/stick --sync");
    firmwareCommandLine->callback([&] { status = firmwareCommand(firmware, out, err); });

    ProfileOptions made;
    CLI::App* newCommandLine = app.add_subcommand(
        "new",
        "Make a new stored profile: the next free SAVEDATA_n folder with a settings file the "
        "module reads as asked, and a picture; then check it");
    addStick(*newCommandLine, made.stick);
    newCommandLine->add_option("name", made.name, "The name the overlay shows (up to 15 glyphs)")
        ->required()
        ->type_name("NAME");
    ProfileOptions edited;
    CLI::App* editCommandLine = app.add_subcommand(
        "edit",
        "Change the settings or the picture of a profile: only what is given changes, every "
        "other line of its settings file stays");
    addStick(*editCommandLine, edited.stick);
    editCommandLine
        ->add_option("target", edited.target,
                     "Entry number, folder name or profile name, as `quern list` shows them")
        ->required()
        ->type_name("PROFILE");
    editCommandLine
        ->add_option("--name", edited.name, "The name the overlay shows (up to 15 glyphs)")
        ->type_name("NAME");
    for (auto [command, options] : {std::pair{newCommandLine, &made}, {editCommandLine, &edited}}) {
        command
            ->add_option("--picture", options->picture,
                         "Any PNG or JPEG, made into the 40 x 40 profile picture as `quern "
                         "picture` does")
            ->type_name("IMAGE");
        addFit(*command, options->fit);
        command->add_option("--border", options->border, "Colour of the frames")
            ->type_name("RRGGBB");
        command->add_option("--box", options->box, "Colour of the name box")->type_name("RRGGBB");
        command->add_option("--text", options->text, "Colour of the name")->type_name("RRGGBB");
        command
            ->add_option("--show", options->show,
                         "The buttons held together to open the overlay while this profile is "
                         "active, e.g. square or select+up")
            ->type_name("BUTTONS");
        command
            ->add_option("--position", options->position,
                         "Top-left corner of the overlay while this profile is active, X from 1 "
                         "to 353 and Y from 1 to 215")
            ->type_name("X,Y");
        command->add_flag("--switch-on-press", options->switchOnPress,
                          "Switch when the show buttons are pressed again, not when released");
    }
    editCommandLine->add_flag("--switch-on-release", edited.switchOnRelease,
                              "Switch when the show buttons are released (the default)");
    newCommandLine->footer(
        "Example:\n  quern new --stick /media/stick Moss --picture moss.jpg --show square+l");
    editCommandLine->footer("Example:\n  quern edit --stick /media/stick Moss --position 16,200");
    newCommandLine->callback([&] { status = newProfileCommand(made, out, err); });
    editCommandLine->callback([&] { status = editProfileCommand(edited, out, err); });

    PreviewOptions preview;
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
    previewCommandLine->callback([&] { status = previewCommand(preview, out, err); });

    PictureOptions picture;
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
    pictureCommandLine->callback([&] { status = pictureCommand(picture, out, err); });

    FontSheetOptions sheet;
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
    sheetCommandLine->callback([&] { status = fontSheetCommand(sheet, out, err); });

    InstallOptions installing;
    UninstallOptions uninstalling;
    StatusOptions checking;
    addInstall(app, environment, in, out, err, status, installing, uninstalling, checking);

    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const auto problem = usageProblem(app, args)) {
        const bool command =
            problem->starts_with("unknown option") && !args.front().starts_with("-");
        err << "quern: " << *problem << "\n"
            << (command ? "Run `quern " + args.front() + " --help` for its options.\n"
                        : std::string("Run `quern --help` for the commands.\n"));
        return 2;
    }
    if (args == std::vector<std::string>{"--version"}) {
        out << versionText() << "\n";
        return 0;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* shown = &app;
        for (const CLI::App* sub : app.get_subcommands()) {
            shown = sub;
        }
        out << shown->help();
        return 0;
    } catch (const CLI::ParseError& failure) {
        const auto parsed = app.get_subcommands();
        const std::string command = parsed.empty() ? "" : parsed.front()->get_name();
        err << "quern: " << failure.what() << "\n"
            << "Run `quern " << (command.empty() ? "" : command + " ") << "--help` for "
            << (command.empty() ? "the commands" : "its options") << ".\n";
        return 2;
    } catch (const std::exception& failure) {
        // What the checks before a run cannot foresee, such as a full temporary folder.
        err << "quern: " << failure.what() << "\n";
        return 1;
    }
    // A full disk or a closed pipe behind the standard output must not pass for success.
    out.flush();
    if (!out) {
        err << "quern: writing to the standard output failed\n";
        return status == 0 ? 1 : status;
    }
    return status;
}

}  // namespace quern
