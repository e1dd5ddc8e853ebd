#include "stick_profiles.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "pictures/bmp_reader.h"
#include "platform/system_operations.h"
#include "profiles/discovery.h"
#include "profiles/profile_table.h"
#include "profiles/switching.h"

namespace fs = std::filesystem;

namespace quern::companion {

namespace {

constexpr size_t FOLDER_LIMIT = 30;

// The buttons of the ctrl-show letters, in letter order (F and H are both Cross).
constexpr std::pair<ButtonMask, const char*> BUTTON_NAMES[] = {
    {BUTTON_UP, "Up"},         {BUTTON_DOWN, "Down"},         {BUTTON_LEFT, "Left"},
    {BUTTON_RIGHT, "Right"},   {BUTTON_TRIANGLE, "Triangle"}, {BUTTON_CROSS, "Cross"},
    {BUTTON_SQUARE, "Square"}, {BUTTON_L_TRIGGER, "L"},       {BUTTON_R_TRIGGER, "R"},
    {BUTTON_START, "Start"},   {BUTTON_SELECT, "Select"},
};

PictureState pictureState(sim::MemoryStick& stick, const char* folder) {
    const std::string path = std::string("ms0:/PSP/") + folder + "/XELQ20110315/profile.bmp";
    if (!stick.resolve(path)) {
        return PictureState::Missing;
    }
    Picture picture;
    uint8_t rowBuffer[3 * PICTURE_SIZE];
    return readBmp24(path.c_str(), picture.pixels, PICTURE_SIZE, PICTURE_SIZE, rowBuffer) == 1
               ? PictureState::Shown
               : PictureState::Refused;
}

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
    for (const ProfileEntry& found : profileEntries(stick)) {
        if (found.role == EntryRole::BeyondLimit) {
            unlisted.push_back(
                {found.name, "more than 19 profile folders: the module lists only the first 19"});
        } else if (found.role == EntryRole::NameTooLong) {
            unlisted.push_back({found.name, "name over 30 characters: entry " +
                                                std::to_string(found.entry) + " stays empty"});
        }
    }
    return unlisted;
}

std::string stickPath(std::string_view path) {
    constexpr std::string_view DEVICE = "ms0:/";
    return std::string(path.substr(0, DEVICE.size()) == DEVICE ? path.substr(DEVICE.size()) : path);
}

// The renames of the trace, as stick paths relative to its root.
std::vector<Rename> renamesOf(const sim::Trace& trace) {
    std::vector<Rename> renames;
    for (const sim::TraceRecord& record : trace.recordsOf(sim::Call::IoRename)) {
        const auto arguments = nlohmann::json::parse(record.arguments);
        renames.push_back({stickPath(arguments.at(0).get<std::string>()),
                           stickPath(arguments.at(1).get<std::string>()),
                           static_cast<int>(record.result)});
    }
    return renames;
}

}  // namespace

std::vector<ProfileEntry> profileEntries(sim::MemoryStick& stick) {
    std::vector<ProfileEntry> found;
    const int listing = stick.openListing("ms0:/PSP/");
    if (listing < 0) {
        return found;
    }
    IoDirEntry entry{};
    int index = 1;
    while (stick.readListing(listing, entry) > 0) {
        if (!isProfileFolderName(entry.name)) {
            continue;
        }
        if ((entry.stat.mode & IO_MODE_TYPE_MASK) != IO_MODE_DIR) {
            found.push_back({entry.name, EntryRole::File});
        } else if (index >= MAX_PROFILES) {
            found.push_back({entry.name, EntryRole::BeyondLimit});
        } else {
            const bool tooLong = std::strlen(entry.name) > FOLDER_LIMIT;
            found.push_back(
                {entry.name, tooLong ? EntryRole::NameTooLong : EntryRole::Listed, index++});
        }
    }
    stick.closeListing(listing);
    return found;
}

void requireStick(const fs::path& root) {
    if (!fs::is_directory(root)) {
        throw std::runtime_error(root.string() + ": no such folder");
    }
    sim::MemoryStick stick(root);
    const auto psp = stick.resolve("ms0:/PSP");
    if (!psp || !fs::is_directory(*psp)) {
        throw std::runtime_error(root.string() + ": not a Memory Stick (it has no PSP folder)");
    }
}

StickProfiles readProfiles(const fs::path& root, ListingOrder order) {
    requireStick(root);
    sim::Console console(root, order);
    scanProfiles();
    StickProfiles profiles;
    for (int i = 0; i < MAX_PROFILES; ++i) {
        if (profileTable[i].present) {
            profiles.entries.push_back(
                {i, profileTable[i], pictureState(console.stick(), profileTable[i].folder)});
        }
    }
    const auto active = console.stick().resolve("ms0:/PSP/SAVEDATA");
    profiles.hasActiveFolder = active && fs::is_directory(*active);
    profiles.unlisted = unlistedFolders(console.stick());
    return profiles;
}

std::string buttonNames(ButtonMask buttons) {
    std::string names;
    for (const auto& [bit, name] : BUTTON_NAMES) {
        if ((buttons & bit) != 0) {
            names += (names.empty() ? "" : "+") + std::string(name);
        }
    }
    return names;
}

std::string colorText(Color32 color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                  (color >> 16) & 0xFF);
    return text;
}

void printProfiles(const StickProfiles& profiles, std::ostream& out) {
    if (!profiles.hasActiveFolder) {
        out << "no SAVEDATA folder: there is no active save data (entry 0 shows the defaults)\n";
    }
    for (const ListedProfile& listed : profiles.entries) {
        const Profile& p = listed.profile;
        out << listed.entry << (listed.entry == 0 ? " (active)" : "") << "  " << p.folder << "  \""
            << p.name << "\"\n"
            << "    colours: border " << colorText(p.borderColor) << ", box "
            << colorText(p.boxColor) << ", text " << colorText(p.textColor) << "; picture "
            << pictureText(listed.picture) << (p.pictureBorder ? ", framed" : "") << "\n";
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

nlohmann::json profilesJson(const StickProfiles& profiles) {
    nlohmann::json entries = nlohmann::json::array();
    for (const ListedProfile& listed : profiles.entries) {
        const Profile& p = listed.profile;
        entries.push_back({
            {"entry", listed.entry},
            {"folder", p.folder},
            {"name", p.name},
            {"borderColor", colorText(p.borderColor)},
            {"boxColor", colorText(p.boxColor)},
            {"textColor", colorText(p.textColor)},
            {"guiX", p.guiX},
            {"guiY", p.guiY},
            {"showButtons", buttonNames(p.showButtons)},
            {"switchOnPress", p.switchOnPress != 0},
            {"pictureBorder", p.pictureBorder != 0},
            {"picture", pictureText(listed.picture)},
        });
    }
    nlohmann::json unlisted = nlohmann::json::array();
    for (const UnlistedFolder& folder : profiles.unlisted) {
        unlisted.push_back({{"folder", folder.folder}, {"reason", folder.reason}});
    }
    return {
        {"activeFolder", profiles.hasActiveFolder}, {"profiles", entries}, {"notListed", unlisted}};
}

int findEntry(const StickProfiles& profiles, std::string_view target) {
    if (!target.empty() && target.find_first_not_of("0123456789") == std::string_view::npos &&
        target.size() <= 2) {
        const int entry = std::stoi(std::string(target));
        for (const ListedProfile& listed : profiles.entries) {
            if (listed.entry == entry) {
                return entry;
            }
        }
        throw std::runtime_error("no profile is listed as entry " + std::string(target));
    }
    // A folder name exactly, then in any letter case, then a profile's own name: each only when
    // it names one profile.
    std::vector<int> sameIgnoringCase;
    std::vector<int> sameName;
    for (const ListedProfile& listed : profiles.entries) {
        if (target == listed.profile.folder) {
            return listed.entry;
        }
        if (sim::MemoryStick::sameNameIgnoringCase(target, listed.profile.folder)) {
            sameIgnoringCase.push_back(listed.entry);
        }
        if (target == listed.profile.name) {
            sameName.push_back(listed.entry);
        }
    }
    if (sameIgnoringCase.size() == 1) {
        return sameIgnoringCase.front();
    }
    if (sameName.size() == 1) {
        return sameName.front();
    }
    if (sameName.size() > 1) {
        throw std::runtime_error("more than one profile is called \"" + std::string(target) +
                                 "\": name its folder or entry number");
    }
    throw std::runtime_error(
        "no listed profile is called " + std::string(target) +
        " (give an entry number, a folder name or a profile name as `quern list` shows them)");
}

SwitchPlan planSwitch(const fs::path& root, int entry, ListingOrder order) {
    sim::Console console(root, order);
    scanProfiles();
    console.trace().setRecording(true);
    // A stick that refuses both renames shows what the module asks for and changes nothing.
    console.faults().failRename(1);
    console.faults().failRename(2);
    switchToProfile(static_cast<uint32_t>(entry));
    SwitchPlan plan{entry, profileTable[entry].folder, renamesOf(console.trace())};
    for (Rename& rename : plan.renames) {
        rename.result = 0;
    }
    return plan;
}

SwitchOutcome performSwitch(const fs::path& root, const SwitchPlan& plan, ListingOrder order,
                            const std::function<void(sim::Console&)>& beforeSwitch) {
    const SwitchPlan now = planSwitch(root, plan.entry, order);
    if (now.folder != plan.folder || now.renames != plan.renames) {
        throw std::runtime_error(
            root.string() +
            ": the stick changed since the switch was planned; nothing was renamed");
    }
    sim::Console console(root, order);
    scanProfiles();
    console.trace().setRecording(true);
    if (beforeSwitch) {
        beforeSwitch(console);
    }
    switchToProfile(static_cast<uint32_t>(plan.entry));
    SwitchOutcome outcome;
    outcome.renames = renamesOf(console.trace());
    // The module takes the first rename back itself when the second fails: a third rename.
    if (outcome.renames.size() == 3) {
        outcome.undo = outcome.renames.back();
        outcome.renames.pop_back();
    }
    if (outcome.renames.size() == 2) {
        const Rename& first = outcome.renames[0];
        const Rename& second = outcome.renames[1];
        outcome.switched = second.result >= 0;
        outcome.unchanged =
            second.result < 0 && (first.result < 0 || (outcome.undo && outcome.undo->result >= 0));
    } else {
        outcome.unchanged = true;
    }
    scanProfiles();
    outcome.activeName = profileTable[0].name;
    return outcome;
}

}  // namespace quern::companion
