/*
 * Lists the game saves in one profile folder on the stick. readSaves totals the profile's size and
 * walks its direct subfolders, skipping settings, firmware and temporary ones. It sizes each save
 * and, only when that works, reads the save's PARAM.SFO through readDescription. A save that
 * cannot be read keeps the reason in its problem field instead of stopping the listing. gamesOf
 * then groups the resulting saves by game ID.
 */
#include "companion/saves/saves.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/regular_file.h"
#include "companion/folder_copy.h"
#include "companion/saves/param_sfo.h"
#include "companion/stick_safety.h"
#include "host_fd.h"
#include "profiles/paths.h"

namespace quern::companion {

namespace {

// substr keeps shorter names whole, so a folder named "ABC" gives the ID "ABC".
constexpr size_t GAME_ID_LENGTH = 9;

// Folders of a profile that are not a game's save.
bool isSaveFolder(const std::string& name) {
    // All of these name checks ignore letter case.
    if (sim::MemoryStick::sameNameIgnoringCase(name, SETTINGS_DIR) || isTemporaryName(name)) {
        return false;
    }
    return std::none_of(std::begin(FIRMWARE_FOLDERS), std::end(FIRMWARE_FOLDERS),
                        [&](const char* firmware) {
                            return sim::MemoryStick::sameNameIgnoringCase(name, firmware);
                        });
}

// The save's PARAM.SFO, found in any letter case, read into `save`.
void readDescription(const sim::MemoryStick& stick, const std::string& path, SaveFolder& save) {
    std::string sfoName;
    // If several entries match in different cases, the last one listed is used.
    for (const auto& entry : stick.listHost(path).entries) {
        if (sim::MemoryStick::sameNameIgnoringCase(entry.name, "PARAM.SFO")) {
            sfoName = entry.name;
        }
        if (sim::MemoryStick::sameNameIgnoringCase(entry.name, "ICON0.PNG")) {
            save.icon = true;
        }
    }
    if (sfoName.empty()) {
        save.problem = "no PARAM.SFO";
        return;
    }
    const auto folder = stick.openHost(path, sim::port::OpenAs::Folder);
    if (folder.fd < 0) {
        save.problem = "the folder cannot be read";
        return;
    }
    const sim::HostFd folderFd(folder.fd);
    std::vector<uint8_t> bytes;
    // readRegularFileIn reports a refusal by throwing, and its message becomes the save's problem.
    try {
        bytes = readRegularFileIn(folderFd.get(), sfoName, "PARAM.SFO", MAX_PARAM_SFO_BYTES,
                                  "a PARAM.SFO");
    } catch (const std::exception& refused) {
        save.problem = refused.what();
        return;
    }
    const auto read = readParamSfo(bytes);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        save.problem = "PARAM.SFO is damaged: " + *problem;
        return;
    }
    const ParamSfo& sfo = std::get<ParamSfo>(read);
    // Missing keys, or keys holding numbers, leave these fields empty.
    save.gameTitle = sfo.text("TITLE").value_or("");
    save.saveTitle = sfo.text("SAVEDATA_TITLE").value_or("");
    save.detail = sfo.text("SAVEDATA_DETAIL").value_or("");
    // This replaces the ID taken from the folder name; "ULUS10041DATA00" gives "ULUS10041".
    const std::string directory = sfo.text("SAVEDATA_DIRECTORY").value_or(save.folder);
    save.gameId = directory.substr(0, GAME_ID_LENGTH);
}

}  // namespace

ProfileSaves readSaves(const sim::MemoryStick& stick, const std::string& profile) {
    ProfileSaves found;
    const std::string profilePath = "ms0:/PSP/" + profile;
    try {
        // If summarizing fails, found.bytes stays 0 and the listing goes on.
        found.bytes = summarizeFolder(stick, profilePath).bytes;
    } catch (const std::exception&) {
        // A link or a FIFO somewhere in it: the sizes of what can be read are still told below.
    }
    for (const auto& entry : stick.listHost(profilePath).entries) {
        if (!entry.folder || !isSaveFolder(entry.name)) {
            continue;
        }
        SaveFolder save;
        save.folder = entry.name;
        save.gameId = entry.name.substr(0, GAME_ID_LENGTH);
        const std::string path = profilePath + "/" + entry.name;
        try {
            save.bytes = summarizeFolder(stick, path).bytes;
        } catch (const std::exception& refused) {
            save.problem = refused.what();
        }
        // A save whose size could not be read keeps that problem, and its PARAM.SFO is not opened.
        if (save.problem.empty()) {
            readDescription(stick, path, save);
        }
        found.saves.push_back(std::move(save));
    }
    // Plain std::string comparison orders names byte by byte, so uppercase names sort before
    // lowercase ones.
    std::sort(found.saves.begin(), found.saves.end(),
              [](const SaveFolder& a, const SaveFolder& b) { return a.folder < b.folder; });
    return found;
}

std::vector<SavedGame> gamesOf(const ProfileSaves& saves) {
    std::vector<SavedGame> games;
    for (const SaveFolder& save : saves.saves) {
        // This is a linear search, which keeps games in the order their first save appears.
        auto game = std::find_if(games.begin(), games.end(),
                                 [&](const SavedGame& g) { return g.gameId == save.gameId; });
        if (game == games.end()) {
            games.push_back({save.gameId, save.gameTitle, 0});
            game = games.end() - 1;
        }
        // Every save counts, including one with a problem, which is grouped under the ID taken
        // from its folder name.
        ++game->saves;
        // The first non-empty title wins, even if earlier saves of the game had none.
        if (game->title.empty()) {
            game->title = save.gameTitle;
        }
    }
    return games;
}

}  // namespace quern::companion
