// A stick's profiles as the module sees them: read, printed, as JSON, and named.
#include "companion/stick_profiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>

#include "common/button_names.h"
#include "companion/drawn_text.h"
#include "companion/folder_copy.h"
#include "pictures/bmp_reader.h"
#include "platform/system_operations.h"
#include "profiles/discovery.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"
#include "stick_port.h"

namespace fs = std::filesystem;

namespace quern::companion {

namespace {

// Missing means the path does not resolve on the stick. Otherwise the file is read as a square
// 24-bit BMP into a scratch picture whose pixels are then dropped, and only a return of 1 counts
// as Shown. The row buffer holds one row at 3 bytes per pixel.
PictureState pictureState(sim::MemoryStick& stick, const char* folder) {
    const std::string path = profileFilePath(PICTURE_FILE_PATH_FORMAT, folder);
    if (!stick.resolve(path)) {
        return PictureState::Missing;
    }
    Picture picture;
    uint8_t rowBuffer[3 * PICTURE_SIZE];
    return readBmp24(path.c_str(), picture.pixels, PICTURE_SIZE, PICTURE_SIZE, rowBuffer) == 1
               ? PictureState::Shown
               : PictureState::Refused;
}

// Both the printed listing and the JSON take their picture words from here, so the two always
// agree. The "?" after the switch is reached only by a value outside the three enumerators.
const char* pictureText(PictureState state) {
    switch (state) {
        case PictureState::Shown:
            return "shown";
        case PictureState::Missing:
            return "missing";
        case PictureState::Refused:
            return "refused";
    }
    return "?";
}

// The profile folders in listing order that the module's table cannot show.
std::vector<UnlistedFolder> unlistedFolders(sim::MemoryStick& stick) {
    std::vector<UnlistedFolder> unlisted;
    // Only folders that discovery refuses or never reaches give a reason. Listed entries and plain
    // files add nothing.
    for (const ProfileEntry& found : profileEntries(stick)) {
        if (found.role == EntryRole::BeyondLimit) {
            unlisted.push_back(
                {found.name, "more than 19 profile folders: the module lists only the first 19"});
        } else if (found.role == EntryRole::NameTooLong) {
            // `found.entry` is the table slot that discovery gave the folder, and that slot is
            // left empty.
            unlisted.push_back({found.name, "name over 30 characters: entry " +
                                                std::to_string(found.entry) + " stays empty"});
        }
    }
    return unlisted;
}

// Entry 0 is listed even when the stick has no SAVEDATA folder.
bool hasFolder(const sim::MemoryStick& stick, int entry) {
    // The folder must both resolve and be a folder, so a file with the folder's name counts as
    // none. readProfiles asks this only for entry 0.
    const auto folder = stick.resolve(ROOT_DIR + std::string(profileTable[entry].folder));
    return folder && sim::port::isFolder(*folder);
}

// "Monster Hunter (ULUS10391, 2 saves), Patapon (UCUS98711)".
std::string gamesText(const ProfileSaves& saves) {
    std::string text;
    for (const SavedGame& game : gamesOf(saves)) {
        // The ", " separator starts only from the second game. An empty title drops its trailing
        // space as well, and the count appears only above one save.
        text += (text.empty() ? "" : ", ") +
                (game.title.empty() ? std::string() : printable(game.title) + " ") + "(" +
                printable(game.gameId) +
                (game.saves > 1 ? ", " + std::to_string(game.saves) + " saves" : "") + ")";
    }
    return text;
}

}  // namespace

std::string profileFilePath(const char* format, std::string_view folder) {
    std::string path = format;
    return path.replace(path.find("%s"), 2, folder);
}

// Only a leading "ms0:/" is cut; any other text comes back unchanged, so "PSP/x" stays "PSP/x".
std::string stickPath(std::string_view devicePath) {
    constexpr std::string_view DEVICE = "ms0:/";
    return std::string(devicePath.starts_with(DEVICE) ? devicePath.substr(DEVICE.size())
                                                      : devicePath);
}

// Builds the same classification as the module's discovery, straight from a listing of ms0:/PSP/.
// A listing that cannot be opened gives an empty result rather than an error.
std::vector<ProfileEntry> profileEntries(sim::MemoryStick& stick) {
    std::vector<ProfileEntry> found;
    const int listing = stick.openListing("ms0:/PSP/");
    if (listing < 0) {
        return found;
    }
    IoDirEntry entry{};
    // Numbering starts at 1 because table entry 0 is the active SAVEDATA folder, which this
    // listing does not number.
    int index = 1;
    while (stick.readListing(listing, entry) > 0) {
        if (!isProfileFolderName(entry.name)) {
            continue;
        }
        // A profile-named entry that is not a folder is recorded as File and uses up no entry
        // number.
        if ((entry.stat.mode & IO_MODE_TYPE_MASK) != IO_MODE_DIR) {
            found.push_back({entry.name, EntryRole::File});
        } else if (index >= MAX_PROFILES) {
            found.push_back({entry.name, EntryRole::BeyondLimit});
        } else {
            // A name that is too long still takes a number, so its slot stays empty. For example,
            // with folders A, B (too long) and C, A is entry 1, entry 2 stays empty and C is entry
            // 3.
            const bool tooLong = std::strlen(entry.name) > MAX_FOLDER_LENGTH;
            found.push_back(
                {entry.name, tooLong ? EntryRole::NameTooLong : EntryRole::Listed, index++});
        }
    }
    // Reached only when the listing opened; the early return above has nothing to close.
    stick.closeListing(listing);
    return found;
}

// Takes a single listing of ROOT_DIR, then tries SAVEDATA_0, SAVEDATA_1, and so on, skipping any
// name already there in any letter case. With SAVEDATA_0 and savedata_1 present, a count of 2
// gives SAVEDATA_2 and SAVEDATA_3. A count of 0 gives an empty vector.
std::vector<std::string> newProfileFolders(const sim::MemoryStick& stick, size_t count) {
    const std::vector<sim::MemoryStick::HostEntry> names = stick.listHost(ROOT_DIR).entries;
    std::vector<std::string> chosen;
    for (int n = 0; chosen.size() < count; ++n) {
        const std::string candidate = ACTIVE_FOLDER "_" + std::to_string(n);
        if (std::none_of(names.begin(), names.end(), [&](const auto& entry) {
                return sim::MemoryStick::sameNameIgnoringCase(entry.name, candidate);
            })) {
            chosen.push_back(candidate);
        }
    }
    return chosen;
}

// The checks run in order: the root exists, it holds a readable PSP folder, and that folder can be
// listed. Each failure throws a message that names the folder it concerns.
void requireStick(const fs::path& root) {
    if (!sim::port::isFolder(root)) {
        throw std::runtime_error(root.string() + ": no such folder");
    }
    sim::MemoryStick stick(root);
    const auto psp = stick.resolve("ms0:/PSP");
    if (!psp || !sim::port::isFolder(*psp)) {
        // The PSP folder itself, given for the stick: its name or its save data shows it.
        fs::path whole = fs::absolute(root).lexically_normal();
        // A trailing slash leaves an empty filename after normalising: "/m/PSP/" becomes "/m/PSP",
        // so the PSP name and its parent can be told apart.
        if (whole.filename().empty()) {
            whole = whole.parent_path();
        }
        // A root that holds SAVEDATA directly, or is itself named PSP in any case, is taken as the
        // PSP folder given by mistake.
        if (stick.resolve("ms0:/SAVEDATA") ||
            sim::MemoryStick::sameNameIgnoringCase(whole.filename().string(), "PSP")) {
            throw std::runtime_error(root.string() +
                                     ": this is the PSP folder itself; give the folder that holds "
                                     "it, the stick's root (" +
                                     whole.parent_path().string() + ")");
        }
        throw std::runtime_error(root.string() + ": not a Memory Stick (it has no PSP folder)");
    }
    // The PSP folder resolves but cannot be listed, so discovery would find nothing; the host
    // error is reported instead of an empty stick.
    if (const int error = stick.listHost("ms0:/PSP").error; error != 0) {
        throw std::runtime_error(psp->string() + ": the folder cannot be read (" +
                                 std::strerror(error) + "), so its profiles cannot be seen");
    }
}

// requireStick runs first so that a wrong folder fails with a message rather than an empty table.
// The scan runs against the console made just before it, and the table is read from profileTable
// afterwards.
StickProfiles readProfiles(const fs::path& root, ListingOrder order, WithSaves withSaves) {
    requireStick(root);
    sim::Console console(root, order);
    scanProfiles();
    StickProfiles profiles;
    for (int i = 0; i < MAX_PROFILES; ++i) {
        if (profileTable[i].present) {
            profiles.entries.push_back(
                {i, profileTable[i], pictureState(console.stick(), profileTable[i].folder), {}});
            // Entries above 0 always have their saves read. Entry 0 is read only when its folder
            // really exists, since it is listed even on a stick without SAVEDATA.
            if (withSaves == WithSaves::Yes && (i > 0 || hasFolder(console.stick(), i))) {
                profiles.entries.back().saves = readSaves(console.stick(), profileTable[i].folder);
            }
        }
    }
    const auto active = console.stick().resolve("ms0:/PSP/SAVEDATA");
    profiles.hasActiveFolder = active && sim::port::isFolder(*active);
    // A second listing of PSP/, which gives the folders that the table just read cannot show.
    profiles.unlisted = unlistedFolders(console.stick());
    return profiles;
}

// The low byte is printed first: 0x00336699 gives "996633". The top byte is ignored, and the
// buffer holds six digits plus the terminator.
std::string hexColor(Color32 color) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                  (color >> 16) & 0xFF);
    return text;
}

std::string colorText(Color32 color) {
    return "#" + hexColor(color);
}

void printProfiles(const StickProfiles& profiles, std::ostream& out) {
    // Printed first, so the defaults shown for entry 0 are not mistaken for data on the stick.
    if (!profiles.hasActiveFolder) {
        out << "no SAVEDATA folder: there is no active save data (entry 0 shows the defaults)\n";
    }
    for (const ListedProfile& listed : profiles.entries) {
        const Profile& p = listed.profile;
        out << listed.entry << (listed.entry == 0 ? " (active)" : "") << "  " << p.folder << "  \""
            << drawnText(p.name) << "\"\n"
            << "    colours: border " << colorText(p.borderColor) << ", box "
            << colorText(p.boxColor) << ", text " << colorText(p.textColor) << "; picture "
            << pictureText(listed.picture) << (p.pictureBorder ? ", framed" : "") << "\n";
        if (listed.saves) {
            const size_t count = listed.saves->saves.size();
            // A count of 0 prints "no saves", 1 prints "1 save" and 3 prints "3 saves". The list
            // of games follows only when there is at least one save.
            out << "    "
                << (count == 0 ? std::string("no saves")
                               : std::to_string(count) + (count == 1 ? " save" : " saves"))
                << ", " << bytesText(listed.saves->bytes) << " on the stick"
                << (count == 0 ? "" : ": " + gamesText(*listed.saves)) << "\n";
        }
        // The overlay settings are printed only for the active entry.
        if (listed.entry == 0) {
            out << "    overlay at (" << p.guiX << ", " << p.guiY << "), opened with "
                << buttonNames(p.showButtons) << ", switches on "
                << (p.switchOnPress ? "a second press" : "release") << "\n";
        }
    }
    for (const UnlistedFolder& folder : profiles.unlisted) {
        out << "not listed: " << folder.folder << ": " << folder.reason << "\n";
    }
}

// The name appears both as drawn and as its raw bytes in hex, so an undrawable name stays
// identifiable. The flag fields become booleans, true for any nonzero value.
nlohmann::json profileJson(int entry, const Profile& p) {
    return {
        {"entry", entry},
        {"folder", p.folder},
        {"name", drawnText(p.name)},
        {"nameBytes", hexBytes(p.name)},
        {"borderColor", colorText(p.borderColor)},
        {"boxColor", colorText(p.boxColor)},
        {"textColor", colorText(p.textColor)},
        {"guiX", p.guiX},
        {"guiY", p.guiY},
        {"showButtons", buttonNames(p.showButtons)},
        {"switchOnPress", p.switchOnPress != 0},
        {"pictureBorder", p.pictureBorder != 0},
    };
}

// Adds the picture verdict to each profileJson entry. "bytes" and "saves" appear only when saves
// were read, and "problem" appears only when a save has one.
nlohmann::json profilesJson(const StickProfiles& profiles) {
    nlohmann::json entries = nlohmann::json::array();
    for (const ListedProfile& listed : profiles.entries) {
        nlohmann::json entry = profileJson(listed.entry, listed.profile);
        entry["picture"] = pictureText(listed.picture);
        if (listed.saves) {
            entry["bytes"] = listed.saves->bytes;
            entry["saves"] = nlohmann::json::array();
            for (const SaveFolder& save : listed.saves->saves) {
                nlohmann::json one = {{"folder", save.folder},
                                      {"gameId", save.gameId},
                                      {"gameTitle", save.gameTitle},
                                      {"saveTitle", save.saveTitle},
                                      {"detail", save.detail},
                                      {"bytes", save.bytes},
                                      {"icon", save.icon}};
                if (!save.problem.empty()) {
                    one["problem"] = save.problem;
                }
                entry["saves"].push_back(std::move(one));
            }
        }
        entries.push_back(std::move(entry));
    }
    nlohmann::json unlisted = nlohmann::json::array();
    for (const UnlistedFolder& folder : profiles.unlisted) {
        unlisted.push_back({{"folder", folder.folder}, {"reason", folder.reason}});
    }
    return {
        {"activeFolder", profiles.hasActiveFolder}, {"profiles", entries}, {"notListed", unlisted}};
}

std::string jsonText(const nlohmann::json& json) {
    // Indents by two spaces and keeps non-ASCII text unescaped; invalid UTF-8 is replaced instead
    // of making dump throw.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tries an entry number first, then folder names, then profile names.
int findEntry(const StickProfiles& profiles, std::string_view target) {
    // One or two digits always mean an entry number, so "07" is entry 7 and a profile named "3"
    // can only be reached as entry 3. Three or more digits fall through to name matching.
    if (!target.empty() && target.find_first_not_of("0123456789") == std::string_view::npos &&
        target.size() <= 2) {
        const int entry = std::stoi(std::string(target));
        for (const ListedProfile& listed : profiles.entries) {
            if (listed.entry == entry) {
                return entry;
            }
        }
        // An unlisted number throws at once; no name is tried for it.
        throw std::runtime_error("no profile is listed as entry " + printable(target));
    }
    // A folder name exactly, then in any letter case; then a profile's name as the console draws
    // it (or its very bytes), exactly, then in any letter case: each only when it names one
    // profile.
    std::vector<int> folderIgnoringCase;
    std::vector<int> sameName;
    std::vector<int> nameIgnoringCase;
    for (const ListedProfile& listed : profiles.entries) {
        // An exact folder match wins at once, before any ambiguity is checked.
        if (target == listed.profile.folder) {
            return listed.entry;
        }
        if (sim::MemoryStick::sameNameIgnoringCase(target, listed.profile.folder)) {
            folderIgnoringCase.push_back(listed.entry);
        }
        const std::string shown = drawnText(listed.profile.name);
        // Comparing against the raw bytes as well lets a name with undrawable characters be given
        // exactly as stored.
        if (target == shown || target == listed.profile.name) {
            sameName.push_back(listed.entry);
        } else if (foldedCase(target) == foldedCase(shown)) {
            nameIgnoringCase.push_back(listed.entry);
        }
    }
    // The lists are tried in order of preference, and the first list with exactly one match wins.
    for (const std::vector<int>* found : {&folderIgnoringCase, &sameName, &nameIgnoringCase}) {
        if (found->size() == 1) {
            return found->front();
        }
        // Two or more folders matching only in letter case are passed over in favour of a name
        // match. Two or more name matches throw, even when a later list would have had exactly
        // one.
        if (found->size() > 1 && found != &folderIgnoringCase) {
            throw std::runtime_error("more than one profile is called \"" + printable(target) +
                                     "\": name its folder or entry number");
        }
    }
    throw std::runtime_error(
        "no listed profile is called " + printable(target) +
        " (give an entry number, a folder name or a profile name as `quern list` shows them)");
}

// Text that is not valid UTF-8 comes back unchanged, so it can only equal identical bytes.
std::string foldedCase(std::string_view text) {
    const auto characters = decodeUtf8(text);
    if (!characters) {
        return std::string(text);
    }
    std::string folded;
    for (char32_t c : *characters) {
        // ASCII and the Latin-1 letters, the letters the console's font has in both cases.
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c += 0x20;
        }
        folded += utf8(c);
    }
    return folded;
}

const ListedProfile& listedEntry(const StickProfiles& profiles, int entry) {
    // Searches linearly by entry number, because entries hold only the present slots.
    for (const ListedProfile& listed : profiles.entries) {
        if (listed.entry == entry) {
            return listed;
        }
    }
    throw std::out_of_range("entry " + std::to_string(entry) + " is not listed");
}

std::vector<std::vector<int>> sameNames(const StickProfiles& profiles) {
    std::map<std::string, std::vector<int>> byName;
    for (const ListedProfile& listed : profiles.entries) {
        // The default name is compared by its raw bytes, so a profile left at the default never
        // makes a group.
        if (std::string_view(listed.profile.name) != DEFAULT_NAME) {
            // Names are grouped after drawing and folding, so "Kai" on entry 2 and "KAI" on entry
            // 5 form the group {2, 5}. The map orders groups by folded name, and each group keeps
            // listing order.
            byName[foldedCase(drawnText(listed.profile.name))].push_back(listed.entry);
        }
    }
    std::vector<std::vector<int>> groups;
    for (const auto& [name, entries] : byName) {
        if (entries.size() > 1) {
            groups.push_back(entries);
        }
    }
    return groups;
}

}  // namespace quern::companion
