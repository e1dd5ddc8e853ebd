// Whether the plug-in is installed on a stick, for each firmware the stick shows signs of or has
// our files for: the module file (this quern's, another build, missing), the lines that turn it
// on in games and in the system menu, and what is wrong with them, as findings for `quern
// status` and `quern check`. Data in, data out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "companion/check/check.h"
#include "companion/install/plugin_places.h"

namespace quern::install {

enum class ModuleState {
    Missing,
    ThisVersion,       // the very bytes of the module file this quern installs
    OtherBuild,        // this plug-in's module file, other bytes
    NotOurs,           // another module, or no module file at all
    Unreadable,        // a link, a FIFO, a folder...
    NothingToCompare,  // this plug-in's module file, and this quern carries none to compare with
};

struct ModuleStatus {
    std::string path;  // relative to the folder given
    ModuleState state = ModuleState::Missing;
    std::string detail;  // the version, the other module's name, or the problem
    std::string sha256;  // when it could be read
};

struct PlaceStatus {
    Firmware firmware = Firmware::Ark;
    std::vector<std::string> signs;  // what tells this firmware
    ModuleStatus module;
    // Where it is turned on: "SEPLUGINS/PLUGINS.TXT:4".
    std::vector<std::string> inGames;
    std::vector<std::string> inSystemMenu;
    std::vector<std::string> gameIds;    // games it is turned on for, one by one
    std::vector<std::string> turnedOff;  // lines of ours that are off
    std::vector<check::Finding> findings;

    bool turnedOn() const { return !inGames.empty() || !inSystemMenu.empty() || !gameIds.empty(); }
    // The module file is there and a list turns it on.
    bool loads() const;
};

struct StickStatus {
    std::vector<PlaceStatus> places;       // the firmwares the stick has signs of or our files for
    std::vector<check::Finding> findings;  // about the module files themselves
};

// `thisModule`: the module file this quern installs, to compare with; empty when it has none.
StickStatus readStatus(const StickView& view, std::span<const uint8_t> thisModule);

// For `quern check`: a note for each firmware saying whether the plug-in is installed, then the
// findings.
std::vector<check::Finding> statusFindings(const StickStatus& status);
// The same for a stick's root folder; none when it has nothing of any firmware's.
std::vector<check::Finding> pluginFindings(const std::filesystem::path& root);

// "this quern's version", "another build (1.1)", ...
std::string describeModule(const ModuleStatus& module);

}  // namespace quern::install
