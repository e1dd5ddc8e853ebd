/*
 * Finds the plug-in files in a Memory Stick folder and works out what they say about the console's
 * firmware. readStick first chooses the root: the given folder if it has PSP/, otherwise its
 * pspemu/ when that has PSP/. It then reads each list, module file and description with size caps
 * and checks that a few folders exist. firmwareSigns turns that StickView into evidence for each
 * firmware, signedFirmwares reduces it to an ordered list without repeats, and pluginLists maps a
 * firmware to the lists it edits, with their format and module path.
 */
#include "companion/install/plugin_places.h"

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quern::install {

namespace {

// A plug-in list or description is a few hundred bytes; a megabyte is no list.
constexpr uint64_t MAX_LIST_BYTES = 1 << 20;
// 16 << 20 is 16 MiB, the same cap module_files.cpp applies to a module file given by path.
constexpr uint64_t MAX_MODULE_BYTES = 16 << 20;

// The spellings the firmwares' own documents use; on FAT any other letter case is the same.
constexpr const char* ARK_FOLDER = "SEPLUGINS";
constexpr const char* OLDER_FOLDER = "seplugins";

}  // namespace

std::string firmwareName(Firmware firmware) {
    switch (firmware) {
        case Firmware::Ark:
            return "ARK-4";
        case Firmware::Pro:
            return "the older custom firmwares";
        case Firmware::Emulator:
            return "the PSP emulator";
    }
    // Reached only for a value outside the three enumerators, such as an integer cast to Firmware.
    return "?";
}

std::string firmwareWord(Firmware firmware) {
    switch (firmware) {
        case Firmware::Ark:
            return "ark";
        case Firmware::Pro:
            return "pro";
        case Firmware::Emulator:
            return "emulator";
    }
    return "?";
}

std::optional<Firmware> firmwareOfWord(std::string_view word) {
    for (const Firmware firmware : ALL_FIRMWARES) {
        // Exact comparison: "ark" matches, while "ARK" or " ark" gives nullopt.
        if (firmwareWord(firmware) == word) {
            return firmware;
        }
    }
    return std::nullopt;
}

StickView readStick(const fs::path& given) {
    const OpenFolder top = openRoot(given);
    StickView view;
    std::optional<OpenFolder> stick;
    // PSP/ is tried first, so a folder holding both PSP/ and pspemu/PSP/ is read as a stick
    // itself.
    if (openSubfolder(top, "PSP")) {
        view.root = given;
    } else if (auto vita = openSubfolder(top, "pspemu"); vita && openSubfolder(*vita, "PSP")) {
        view.root = vita->path();
        // Built from the folder's name as opened, so the shown prefix keeps the letter case found
        // on disk.
        view.shownRoot = vita->path().filename().string() + "/";
        stick.emplace(std::move(*vita));
    } else {
        throw std::runtime_error(given.string() +
                                 ": not a Memory Stick: it has no PSP folder (nor pspemu/PSP, "
                                 "as a PS Vita's memory card has)");
    }
    // Every read below is relative to PSP/'s parent, so the same folder lists serve a stick and a
    // PS Vita card alike.
    const OpenFolder& root = stick ? *stick : top;
    const auto list = [&](const char* folder, const char* name) {
        return readStickFile(root, {folder}, name, MAX_LIST_BYTES, "a plug-in list");
    };
    view.arkList = list(ARK_FOLDER, "PLUGINS.TXT");
    view.gameList = list(OLDER_FOLDER, "game.txt");
    view.vshList = list(OLDER_FOLDER, "vsh.txt");
    // Only whether pops.txt exists is kept; its contents are never read.
    view.popsList = list(OLDER_FOLDER, "pops.txt").exists;
    view.pluginModule =
        readStickFile(root, {ARK_FOLDER}, MODULE_FILE_NAME, MAX_MODULE_BYTES, "a module file");
    const std::vector<std::string> emulatorFolder = {"PSP", "PLUGINS", "quernsteadfold"};
    view.emulatorModule =
        readStickFile(root, emulatorFolder, MODULE_FILE_NAME, MAX_MODULE_BYTES, "a module file");
    view.emulatorIni =
        readStickFile(root, emulatorFolder, "plugin.ini", MAX_LIST_BYTES, "a plug-in description");
    view.arkFolder = folderExists(root, {"PSP", "SAVEDATA", "ARK_01234"});
    view.emulatorFolder = folderExists(root, {"PSP", "PLUGINS"});
    return view;
}

std::vector<FirmwareSign> firmwareSigns(const StickView& view) {
    std::vector<FirmwareSign> signs;
    if (view.arkList.exists) {
        signs.push_back({Firmware::Ark, view.shown(view.arkList)});
    }
    if (view.arkFolder) {
        signs.push_back({Firmware::Ark, view.shownRoot + "PSP/SAVEDATA/ARK_01234"});
    }
    // One firmware can be named by several signs; signedFirmwares removes the repeats.
    for (const StickFile* file : {&view.gameList, &view.vshList}) {
        if (file->exists) {
            signs.push_back({Firmware::Pro, view.shown(*file)});
        }
    }
    if (view.popsList) {
        // popsList keeps no path, so the seplugins folder for the shown name is taken from
        // gameList.
        signs.push_back({Firmware::Pro, view.shownRoot + view.gameList.folders[0] + "/pops.txt"});
    }
    if (view.emulatorFolder) {
        signs.push_back({Firmware::Emulator, view.shownRoot + "PSP/PLUGINS"});
    }
    return signs;
}

std::vector<Firmware> signedFirmwares(const std::vector<FirmwareSign>& signs) {
    std::vector<Firmware> firmwares;
    // Iterating ALL_FIRMWARES, not signs, gives each firmware at most once and in the enum's
    // order.
    for (const Firmware firmware : ALL_FIRMWARES) {
        if (std::any_of(signs.begin(), signs.end(),
                        [&](const FirmwareSign& sign) { return sign.firmware == firmware; })) {
            firmwares.push_back(firmware);
        }
    }
    return firmwares;
}

std::vector<PluginList> pluginLists(const StickView& view, Firmware firmware) {
    switch (firmware) {
        case Firmware::Ark:
            // The returned file pointers point into view, so view must outlive the result.
            // pops.txt is not among the lists edited.
            return {{&view.arkList, ListFormat::Ark, ARK_MODULE_PATH}};
        case Firmware::Pro:
            return {{&view.gameList, ListFormat::Older, OLDER_MODULE_PATH},
                    {&view.vshList, ListFormat::Older, OLDER_MODULE_PATH}};
        case Firmware::Emulator:
            // The emulator uses plugin.ini instead of a text list, so it gets no lists.
            break;
    }
    return {};
}

std::string inWords(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The first name gets no separator, the last " and " and the rest ", ": {"a","b","c"}
        // gives "a, b and c", and an empty list gives "".
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

}  // namespace quern::install
