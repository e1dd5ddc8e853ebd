/*
 * Works out, for each firmware, whether the plug-in is installed on a stick, and turns that into
 * check findings. readStatus reads the plug-in module file and the emulator module file once each,
 * through moduleStatus. It then goes through ALL_FIRMWARES and fills one PlaceStatus per firmware
 * with its signs and with what its lists say: readEmulator reads the emulator's ini, and
 * readPlaceList reads each plug-in list. A place is kept only when it has signs, lines of ours,
 * findings or, for the emulator, a module file. statusFindings gives one summary finding per kept
 * place, then that place's findings, and last the findings about the module files.
 */
#include "companion/install/plugin_status.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "companion/install/module_files.h"

namespace quern::install {

namespace {

using check::Finding;
using check::Severity;

// Runlevel words are compared in lower case, so "GAME", "Game" and "game" count alike. The cast to
// unsigned char keeps bytes above 127 valid arguments for std::tolower.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Classifies one module file in steps that stop early. An absent file keeps the default Missing. A
// read problem gives Unreadable, with the problem as detail. Otherwise the bytes are hashed and
// identifyModule decides whether the file is ours. For our file, an empty thisModule gives
// NothingToCompare; otherwise a byte-for-byte comparison picks ThisVersion or OtherBuild.
ModuleStatus moduleStatus(const StickView& view, const StickFile& file,
                          std::span<const uint8_t> thisModule) {
    ModuleStatus status;
    // The path is set before the existence check, so the status of a missing file still names
    // where it was looked for.
    status.path = view.shown(file);
    if (!file.exists) {
        return status;
    }
    if (file.problem) {
        status.state = ModuleState::Unreadable;
        status.detail = *file.problem;
        return status;
    }
    status.sha256 = sha256Hex(file.bytes);
    const ModuleIdentity identity = identifyModule(file.bytes);
    status.detail = identity.loads ? identity.name + " " + identity.version : identity.problem;
    if (!identity.ours) {
        status.state = ModuleState::NotOurs;
    } else if (thisModule.empty()) {
        status.state = ModuleState::NothingToCompare;
    } else {
        // The four-iterator std::equal also compares lengths, so a file that is only a prefix of
        // thisModule counts as OtherBuild.
        status.state =
            std::equal(file.bytes.begin(), file.bytes.end(), thisModule.begin(), thisModule.end())
                ? ModuleState::ThisVersion
                : ModuleState::OtherBuild;
    }
    return status;
}

// What one list of ours says, added to the place.
void readPlaceList(const StickView& view, const PluginList& list, PlaceStatus& place) {
    const std::string path = view.shown(*list.file);
    // A missing list adds nothing here: "not installed" is told later by statusFindings, from the
    // place's empty vectors.
    if (!list.file->exists) {
        return;
    }
    if (list.file->problem) {
        place.findings.push_back({path, 0, Severity::Problem,
                                  *list.file->problem + ": the firmware cannot read this list"});
        return;
    }
    // How the reading's three parts are used below: ours holds the lines naming our module path,
    // unreadable holds the numbers of lines that name the module file but cannot be read, and
    // elsewhere holds lines turning on a copy at another path.
    const ListReading reading = readList(list.format, list.file->text(), list.modulePath);
    // The older lists: the file is the runlevel.
    const bool vshFile = list.file == &view.vshList;
    // Line numbers are kept in the order read, so duplicates can be reported afterwards against
    // the first line that turned the plug-in on. They are local to one list: two lists turning it
    // on are not reported as duplicates here.
    std::vector<int> gameLines;
    std::vector<int> menuLines;
    for (const ListedLine& line : reading.ours) {
        const std::string where = path + ":" + std::to_string(line.number);
        // Any state but On records the place as turned off. An unknown state word is also a
        // Problem, since the firmware's reading of that word is unknown.
        if (line.plugin.state != PluginState::On) {
            place.turnedOff.push_back(where);
            if (line.plugin.state == PluginState::Other) {
                place.findings.push_back(
                    {path, line.number, Severity::Problem,
                     "\"" + line.plugin.stateWord +
                         "\" is neither on nor off: the firmware may not load the plug-in"});
            }
            continue;
        }
        const std::string level = lowered(line.plugin.runlevel);
        // Example: a newer-format line with runlevel "ALL" lowers to "all". It counts for both
        // games and the menu, so the same location goes into inGames and inSystemMenu.
        const bool games =
            list.format == ListFormat::Older ? !vshFile : level == "game" || level == "all";
        const bool menu =
            list.format == ListFormat::Older ? vshFile : level == "vsh" || level == "all";
        if (games) {
            place.inGames.push_back(where);
            gameLines.push_back(line.number);
        }
        if (menu) {
            place.inSystemMenu.push_back(where);
            menuLines.push_back(line.number);
        }
        if (!games && !menu && level != "pops") {
            place.gameIds.push_back(line.plugin.runlevel + " (" + where + ")");
        }
    }
    for (const auto& [lines, what] :
         {std::pair{&gameLines, "in games"}, std::pair{&menuLines, "in the system menu"}}) {
        for (size_t i = 1; i < lines->size(); ++i) {
            place.findings.push_back({path, (*lines)[i], Severity::Note,
                                      std::string("turns the plug-in on ") + what +
                                          " again (line " + std::to_string((*lines)[0]) +
                                          " does already): the firmware may load it twice"});
        }
    }
    // Each line the firmware would not read gets a Problem with the text to write instead, built
    // by pluginLineText. Ark lists are offered the runlevel "game"; other formats get an empty
    // runlevel.
    for (const int number : reading.unreadable) {
        place.findings.push_back(
            {path, number, Severity::Problem,
             std::string("names ") + MODULE_FILE_NAME +
                 " but is not a line the firmware reads as a plug-in's: write it as \"" +
                 pluginLineText(list.format, list.format == ListFormat::Ark ? "game" : "",
                                list.modulePath) +
                 "\" (or run `quern install`)"});
    }
    // Other copies matter only when turned on. Lines that turn them off add nothing.
    for (const ListedLine& line : reading.elsewhere) {
        if (line.plugin.state == PluginState::On) {
            place.findings.push_back(
                {path, line.number, Severity::Note,
                 "turns on another copy of the plug-in, " + line.plugin.path +
                     ", which quern does not look after: with two copies turned on the module "
                     "runs twice"});
        }
    }
}

// The emulator has one ini instead of plug-in lists. The ini either turns the plug-in on for all
// games, which records the ini's path in inGames with no line number, or names games one by one,
// which go into gameIds.
void readEmulator(const StickView& view, PlaceStatus& place) {
    const StickFile& ini = view.emulatorIni;
    const std::string path = view.shown(ini);
    if (!ini.exists) {
        // A missing ini is only a problem when the module file is there: without both, the
        // emulator place simply has nothing of ours.
        if (view.emulatorModule.exists) {
            place.findings.push_back({path, 0, Severity::Problem,
                                      "missing beside the module file: the emulator does not load "
                                      "it; `quern install --firmware emulator` writes it"});
        }
        return;
    }
    if (ini.problem) {
        place.findings.push_back(
            {path, 0, Severity::Problem, *ini.problem + ": the emulator cannot read it"});
        return;
    }
    const EmulatorDescription description = readPluginIni(ini.text());
    // An ini naming another file returns before any game is recorded, so the place does not count
    // as turned on.
    if (!samePath(description.fileName, MODULE_FILE_NAME)) {
        place.findings.push_back({path, 0, Severity::Problem,
                                  "names the module file \"" + description.fileName + "\", not " +
                                      MODULE_FILE_NAME + ": the emulator does not load ours"});
        return;
    }
    if (description.allGames) {
        place.inGames.push_back(path);
    }
    for (const std::string& game : description.games) {
        place.gameIds.push_back(game + " (" + path + ")");
    }
}

}  // namespace

// Of the module states, only ThisVersion, OtherBuild and NothingToCompare mean our module file is
// present and readable. Missing, NotOurs and Unreadable never load, even when a list turns the
// plug-in on.
bool PlaceStatus::loads() const {
    return turnedOn() &&
           (module.state == ModuleState::ThisVersion || module.state == ModuleState::OtherBuild ||
            module.state == ModuleState::NothingToCompare);
}

std::string describeModule(const ModuleStatus& module) {
    switch (module.state) {
        case ModuleState::Missing:
            return "missing";
        case ModuleState::ThisVersion:
            // Only the first 16 hex characters of the hash are shown, followed by "...".
            return "this quern's version (" + module.detail + ", SHA-256 " +
                   module.sha256.substr(0, 16) + "...)";
        case ModuleState::OtherBuild:
            return "another build than this quern's (" + module.detail + ", SHA-256 " +
                   module.sha256.substr(0, 16) + "...): `quern install` puts this one in its place";
        case ModuleState::NotOurs:
            return "not this plug-in's module file (" + module.detail + ")";
        case ModuleState::Unreadable:
            return module.detail;
        case ModuleState::NothingToCompare:
            return module.detail + ", SHA-256 " + module.sha256.substr(0, 16) +
                   "...; this quern carries no module file to compare it with";
    }
    // Each listed case returns, so this is reached only for a value outside the listed
    // enumerators.
    return "?";
}

StickStatus readStatus(const StickView& view, std::span<const uint8_t> thisModule) {
    StickStatus status;
    const std::vector<FirmwareSign> signs = firmwareSigns(view);
    // Both module files are read once. pluginModule is copied into every non-emulator place,
    // because those firmwares share one module file.
    const ModuleStatus pluginModule = moduleStatus(view, view.pluginModule, thisModule);
    const ModuleStatus emulatorModule = moduleStatus(view, view.emulatorModule, thisModule);
    // Set when any non-emulator place is kept. It picks the wording of the closing note about an
    // unused plug-in module.
    bool pluginModuleShown = false;
    for (const Firmware firmware : ALL_FIRMWARES) {
        PlaceStatus place;
        place.firmware = firmware;
        for (const FirmwareSign& sign : signs) {
            if (sign.firmware == firmware) {
                place.signs.push_back(sign.what);
            }
        }
        if (firmware == Firmware::Emulator) {
            place.module = emulatorModule;
            readEmulator(view, place);
        } else {
            place.module = pluginModule;
            for (const PluginList& list : pluginLists(view, firmware)) {
                readPlaceList(view, list, place);
            }
        }
        // A line that is off still makes the place ours. The emulator also counts as ours when
        // only its module file is there, even without an ini.
        const bool ours =
            place.turnedOn() || !place.turnedOff.empty() ||
            (firmware == Firmware::Emulator && place.module.state != ModuleState::Missing);
        // A firmware with no signs, nothing of ours and no findings is left out of places
        // entirely, so statusFindings says nothing about it.
        if (place.signs.empty() && !ours && place.findings.empty()) {
            continue;
        }
        if (firmware != Firmware::Emulator) {
            pluginModuleShown = true;
        }
        status.places.push_back(std::move(place));
    }
    // Module problems are reported once per file, not once per place. A bad shared plug-in module
    // is told once, even when several firmwares show it.
    for (const ModuleStatus* module : {&pluginModule, &emulatorModule}) {
        switch (module->state) {
            case ModuleState::NotOurs:
            case ModuleState::Unreadable:
                status.findings.push_back(
                    {module->path, 0, Severity::Problem,
                     describeModule(*module) + ": the firmware cannot load the plug-in from it"});
                break;
            case ModuleState::OtherBuild:
                status.findings.push_back({module->path, 0, Severity::Note,
                                           "the module file is " + describeModule(*module)});
                break;
            default:
                break;
        }
    }
    const bool pluginModuleOn =
        std::any_of(status.places.begin(), status.places.end(), [](const PlaceStatus& place) {
            return place.firmware != Firmware::Emulator && place.turnedOn();
        });
    // Any present plug-in module that no non-emulator place turns on gets this note. That includes
    // NotOurs and Unreadable files, which then carry both the Problem above and this note.
    if (pluginModule.state != ModuleState::Missing && !pluginModuleOn) {
        status.findings.push_back({pluginModule.path, 0, Severity::Note,
                                   pluginModuleShown
                                       ? "no plug-in list turns this module file on, so the "
                                         "firmware does not load it; `quern install` does"
                                       : "no plug-in list names this module file, so no firmware "
                                         "loads it; `quern install` adds the lines"});
    }
    return status;
}

std::vector<Finding> statusFindings(const StickStatus& status) {
    std::vector<Finding> findings;
    for (const PlaceStatus& place : status.places) {
        const std::string name = firmwareName(place.firmware);
        // The summary is attached to the first sign that told the firmware, or to the module path
        // when the place has no signs.
        std::string file = place.signs.empty() ? place.module.path : place.signs.front();
        std::string message;
        Severity severity = Severity::Note;
        // Three outcomes. It loads: a Note saying where it is turned on. It is turned on but the
        // module cannot load: a Problem. Otherwise: a Note naming the install command, plus any
        // lines that are off.
        if (place.loads()) {
            std::vector<std::string> where;
            if (!place.inGames.empty()) {
                where.push_back("in games (" + inWords(place.inGames) + ")");
            }
            if (!place.gameIds.empty()) {
                where.push_back("in the games " + inWords(place.gameIds));
            }
            if (!place.inSystemMenu.empty()) {
                where.push_back("in the system menu (" + inWords(place.inSystemMenu) + ")");
            }
            // Example: one entry in inGames and one in inSystemMenu make `where` two phrases, and
            // inWords joins them into one sentence.
            message = "the plug-in is installed for " + name + ": turned on " + inWords(where) +
                      "; the module file " + place.module.path + " is " +
                      describeModule(place.module);
        } else if (place.turnedOn()) {
            severity = Severity::Problem;
            message = "the plug-in is turned on for " + name + " but its module file " +
                      place.module.path + " is " + describeModule(place.module) +
                      ": the firmware finds nothing to load; `quern install` puts it there";
        } else {
            message =
                "the plug-in is not installed for " + name +
                (place.turnedOff.empty() ? ""
                                         : " (turned off in " + inWords(place.turnedOff) + ")") +
                ": `quern install --firmware " + firmwareWord(place.firmware) + "` does it";
        }
        // Order of the output: each place's summary, then that place's own findings, then, after
        // all places, the module-file findings from readStatus.
        findings.push_back({file, 0, severity, message});
        findings.insert(findings.end(), place.findings.begin(), place.findings.end());
    }
    findings.insert(findings.end(), status.findings.begin(), status.findings.end());
    return findings;
}

// A std::runtime_error from reading the stick becomes a single Problem under "PSP" instead of
// escaping, so the caller's other checks still run.
std::vector<Finding> pluginFindings(const std::filesystem::path& root) {
    try {
        return statusFindings(readStatus(readStick(root), carriedModuleFile()));
    } catch (const std::runtime_error& refused) {
        // Such as PSP and psp side by side: the rest of the check still says what it can.
        return {{"PSP", 0, Severity::Problem,
                 std::string(refused.what()) + "; the plug-in's files are not looked at"}};
    }
}

}  // namespace quern::install
