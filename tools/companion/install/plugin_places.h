// Where each firmware looks for plug-ins on the Memory Stick, and what a stick holds there: the
// plug-in lists, the module file, the emulator's folder, and the signs of which firmware the
// console runs. Reading only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/install/plugin_lists.h"
#include "companion/install/stick_files.h"

namespace quern::install {

enum class Firmware {
    Ark,       // ARK-4, on a PSP or a PS Vita's PSP mode
    Pro,       // the older custom firmwares (PRO, ME and the like)
    Emulator,  // the PSP emulator on a PC
};
constexpr Firmware ALL_FIRMWARES[] = {Firmware::Ark, Firmware::Pro, Firmware::Emulator};

// "ARK-4", "the older custom firmwares", "the PSP emulator".
std::string firmwareName(Firmware firmware);
// The word of --firmware: "ark", "pro", "emulator".
std::string firmwareWord(Firmware firmware);
std::optional<Firmware> firmwareOfWord(std::string_view word);

// The module file's place in each firmware's lists. ARK-4 and the older firmwares name the same
// file (one folder on FAT) in their own spellings.
constexpr const char* ARK_MODULE_PATH = "ms0:/SEPLUGINS/quernsteadfold.prx";
constexpr const char* OLDER_MODULE_PATH = "ms0:/seplugins/quernsteadfold.prx";
constexpr const char* MODULE_FILE_NAME = "quernsteadfold.prx";
// ARK-4's runlevels the plug-in is installed under: games and the system menu.
constexpr std::string_view ARK_RUNLEVELS[] = {"game", "vsh"};

// What a stick holds for the plug-in, each file found without letter case.
struct StickView {
    std::filesystem::path root;  // the folder holding PSP/: as given, or its pspemu/ on a PS Vita
    std::string shownRoot;       // the part of `root` below the folder given: "" or "pspemu/"

    StickFile arkList;            // SEPLUGINS/PLUGINS.TXT
    StickFile gameList;           // seplugins/game.txt
    StickFile vshList;            // seplugins/vsh.txt
    StickFile pluginModule;       // SEPLUGINS/quernsteadfold.prx, of ARK-4 and the older firmwares
    StickFile emulatorModule;     // PSP/PLUGINS/quernsteadfold/quernsteadfold.prx
    StickFile emulatorIni;        // PSP/PLUGINS/quernsteadfold/plugin.ini
    bool popsList = false;        // seplugins/pops.txt
    bool arkFolder = false;       // PSP/SAVEDATA/ARK_01234, ARK-4's own files
    bool emulatorFolder = false;  // PSP/PLUGINS

    // A path relative to the folder given: "pspemu/SEPLUGINS/PLUGINS.TXT".
    std::string shown(const StickFile& file) const { return shownRoot + file.path(); }
};

// Reads what `given` holds for the plug-in. `given` is the stick's root (holding PSP/), or a PS
// Vita's folder holding pspemu/PSP/. Throws std::runtime_error naming the folder when it is
// neither.
StickView readStick(const std::filesystem::path& given);

// What the stick holds that tells which firmware the console runs.
struct FirmwareSign {
    Firmware firmware;
    std::string what;  // "SEPLUGINS/PLUGINS.TXT"
};
std::vector<FirmwareSign> firmwareSigns(const StickView& view);
// The firmwares the signs name, each once, in the order of ALL_FIRMWARES.
std::vector<Firmware> signedFirmwares(const std::vector<FirmwareSign>& signs);

// The lists of a firmware that name the module file, with their format and the path they use.
struct PluginList {
    const StickFile* file;
    ListFormat format;
    const char* modulePath;
};
std::vector<PluginList> pluginLists(const StickView& view, Firmware firmware);

// Names joined for a sentence: "a", "a and b", "a, b and c".
std::string inWords(const std::vector<std::string>& names);

}  // namespace quern::install
