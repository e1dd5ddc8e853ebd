// The games' saves inside a profile's folder, as the console's save-data browser shows them: a
// folder per save, named by the game's ID and a suffix, described by its PARAM.SFO. Only those
// descriptions and the sizes of the files are read, never a game's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memory_stick.h"

namespace quern::companion {

struct SaveFolder {
    std::string folder;     // the save's folder in the profile: "ULUS10041DATA00"
    std::string gameId;     // the game's ID: the first nine characters of the save's directory
    std::string gameTitle;  // TITLE
    std::string saveTitle;  // SAVEDATA_TITLE
    std::string detail;     // SAVEDATA_DETAIL
    uint64_t bytes = 0;     // its files' sizes
    bool icon = false;      // it has an ICON0.PNG
    std::string problem;    // why its PARAM.SFO cannot be read; empty when it can
};

struct ProfileSaves {
    std::vector<SaveFolder> saves;  // by folder name
    uint64_t bytes = 0;             // everything in the profile's folder, settings included
};

// The saves in the profile folder `profile` directly under PSP/. Folders that are not saves
// (the settings folder, a custom firmware's own folder, this program's unfinished copies) are
// left out; a folder that cannot be read gets its problem rather than stopping the listing.
ProfileSaves readSaves(const sim::MemoryStick& stick, const std::string& profile);

// One game of a profile: its title, its ID and how many saves it has.
struct SavedGame {
    std::string gameId;
    std::string title;  // of the first save that names one
    int saves = 0;
};
std::vector<SavedGame> gamesOf(const ProfileSaves& saves);

}  // namespace quern::companion
