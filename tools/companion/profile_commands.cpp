// `quern new` and `quern edit`: settings files written for the module, checked by reading them
// back with the module's own reader. A little over 500 lines: the two commands share every
// option's check and the settings file's lines; edit's safe reading of the stick's settings
// folder is the next to go to a file of its own.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/button_names.h"
#include "common/command_errors.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/regular_file.h"
#include "common/temporary_folder.h"
#include "companion/check/check.h"
#include "companion/companion_commands.h"
#include "companion/drawn_text.h"
#include "companion/firmware.h"
#include "companion/folder_copy.h"
#include "console.h"
#include "host_fd.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "profiles/settings_file.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

// What the settings file is to say, each already in the module's terms.
struct Settings {
    // The glyph bytes from nameBytes, not the typed UTF-8.
    std::optional<std::string> name;  // the bytes the module draws
    std::optional<Color32> border;
    std::optional<Color32> box;
    std::optional<Color32> text;
    // The mask is compared with what the module reads back, and showLetters is what is written to
    // the file.
    std::optional<ButtonMask> show;
    std::optional<std::string> showLetters;
    std::optional<std::pair<int32_t, int32_t>> position;
    // Set only when one of the two switch options is given. true means switching on press.
    std::optional<bool> switchOnPress;
};

// The name as the bytes of the glyphs that show it: "Zoë" is Z, o and the font's ë.
std::string nameBytes(const std::string& typed) {
    // Every name problem is a usage error, raised before the stick is touched.
    const auto characters = companion::decodeUtf8(typed);
    if (!characters) {
        throw UsageError("the name is not UTF-8 text");
    }
    if (characters->empty()) {
        throw UsageError("the name is empty; the overlay would show \"?\"");
    }
    std::string bytes;
    for (const char32_t c : *characters) {
        // Printable ASCII from 0x20 to 0x7E is its own glyph byte; other characters go through
        // glyphOf. "Zoë" gives 'Z', 'o', then glyphOf of ë.
        const auto glyph = c >= 0x20 && c < 0x7F ? std::optional<uint8_t>(static_cast<uint8_t>(c))
                                                 : companion::glyphOf(c);
        if (!glyph) {
            throw UsageError("\"" + companion::printable(companion::utf8(c)) +
                             "\" in the name has no glyph in the console's font (`quern "
                             "font-sheet` shows them all)");
        }
        // A glyph byte equal to CR or LF would split the settings line. mergedSettings itself
        // reads with getline, so it would break the line too.
        if (*glyph == '\r' || *glyph == '\n') {
            throw UsageError("\"" + companion::printable(companion::utf8(c)) +
                             "\" in the name is the font's glyph of a line end, which ends the "
                             "settings line: the module cannot read it in a name");
        }
        bytes += static_cast<char>(*glyph);
    }
    // The limit counts glyph bytes after mapping, so a character of several UTF-8 bytes counts
    // once.
    if (bytes.size() > MAX_NAME_LENGTH) {
        throw UsageError("the name has " + std::to_string(bytes.size()) +
                         " glyphs; the overlay shows at most " + std::to_string(MAX_NAME_LENGTH));
    }
    return bytes;
}

Color32 colorOption(const char* option, const std::string& value) {
    const auto color = parseHexColor(value);
    if (!color) {
        throw UsageError(std::string(option) + " " + companion::printable(value) +
                         ": not six hexadecimal digits RRGGBB");
    }
    return *color;
}

// Button names joined by "+" as the letters of "ctrl-show".
std::pair<ButtonMask, std::string> showOption(const std::string& value, bool force) {
    ButtonMask buttons = 0;
    std::string letters;
    std::istringstream names(value);
    std::string name;
    // "select+up" splits into "select" and "up", and each must be a known button name.
    while (std::getline(names, name, '+')) {
        const auto bit = buttonByName(name);
        if (!bit) {
            throw UsageError("--show " + companion::printable(value) + ": unknown button \"" +
                             companion::printable(name) +
                             "\"; expected select, start, up, right, down, left, l, r, triangle, "
                             "cross or square, joined by +");
        }
        const auto letter = std::find(std::begin(LETTER_BUTTONS), std::end(LETTER_BUTTONS), *bit);
        if (letter == std::end(LETTER_BUTTONS)) {
            throw UsageError("--show " + value + ": no letter of the settings file gives " + name +
                             ", so the module cannot open the overlay with it");
        }
        // A repeated button adds no second letter: "up+up" writes one letter and gives the same
        // mask as "up".
        if ((buttons & *bit) == 0) {
            // The letter is FIRST_LETTER plus the button's index in LETTER_BUTTONS.
            letters += static_cast<char>(FIRST_LETTER + (letter - std::begin(LETTER_BUTTONS)));
        }
        buttons |= *bit;
    }
    if (buttons == 0) {
        throw UsageError("--show: name at least one button, e.g. square or select+up");
    }
    constexpr ButtonMask L_AND_R = BUTTON_L_TRIGGER | BUTTON_R_TRIGGER;
    // When triggerTrap objects and the mask holds both L and R, refusal is absolute and no --force
    // hint is given. With only one trigger, --force lets it through.
    if (const auto trap = triggerTrap(buttons);
        trap && ((buttons & L_AND_R) == L_AND_R || !force)) {
        throw UsageError("--show " + companion::printable(value) + ": " + *trap +
                         ((buttons & L_AND_R) == L_AND_R
                              ? ""
                              : "; choose show buttons without L and R, or give --force if that "
                                "is what you mean"));
    }
    return {buttons, letters};
}

std::pair<int32_t, int32_t> positionOption(const std::string& value) {
    int x = 0;
    int y = 0;
    char comma = 0;
    std::istringstream in(value);
    // Exactly integer, comma, integer, with nothing after: "10,20" passes, "10;20" fails the comma
    // check, and "10,20 " fails the EOF peek. Both values must lie in the on-screen range.
    if (!(in >> x >> comma >> y) || comma != ',' || in.peek() != EOF || x < MIN_GUI ||
        x > MAX_GUI_X || y < MIN_GUI || y > MAX_GUI_Y) {
        throw UsageError("--position " + companion::printable(value) +
                         ": expected X,Y with X from " + std::to_string(MIN_GUI) + " to " +
                         std::to_string(MAX_GUI_X) + " and Y from " + std::to_string(MIN_GUI) +
                         " to " + std::to_string(MAX_GUI_Y) +
                         ", which keep the overlay on the screen");
    }
    return {x, y};
}

Settings settingsOf(const ProfileOptions& options) {
    Settings settings;
    if (options.name) {
        settings.name = nameBytes(*options.name);
    }
    if (options.border) {
        settings.border = colorOption("--border", *options.border);
    }
    if (options.box) {
        settings.box = colorOption("--box", *options.box);
    }
    if (options.text) {
        settings.text = colorOption("--text", *options.text);
    }
    if (options.show) {
        std::tie(settings.show, settings.showLetters) = showOption(*options.show, options.force);
    }
    if (options.position) {
        settings.position = positionOption(*options.position);
    }
    // Giving both is refused. Otherwise switchOnPress takes the press flag, so --switch-on-release
    // stores false.
    if (options.switchOnPress && options.switchOnRelease) {
        throw UsageError("--switch-on-press and --switch-on-release: give one of them");
    }
    if (options.switchOnPress || options.switchOnRelease) {
        settings.switchOnPress = options.switchOnPress;
    }
    return settings;
}

// The settings file's lines for what is given, in the module's key order.
std::vector<std::pair<std::string, std::string>> settingLines(const Settings& s) {
    std::vector<std::pair<std::string, std::string>> lines;
    if (s.name) {
        lines.emplace_back(KEY_NAME, *s.name);
    }
    if (s.border) {
        lines.emplace_back(KEY_BORDER_COLOR, companion::hexColor(*s.border));
    }
    if (s.box) {
        lines.emplace_back(KEY_BOX_COLOR, companion::hexColor(*s.box));
    }
    if (s.text) {
        lines.emplace_back(KEY_TEXT_COLOR, companion::hexColor(*s.text));
    }
    if (s.showLetters) {
        lines.emplace_back(KEY_SHOW_BUTTONS, *s.showLetters);
    }
    if (s.position) {
        lines.emplace_back(KEY_GUI_X, std::to_string(s.position->first));
        lines.emplace_back(KEY_GUI_Y, std::to_string(s.position->second));
    }
    if (s.switchOnPress) {
        // True is written as VALUE_TRUE and false as the literal "false".
        lines.emplace_back(KEY_SWITCH_ON_PRESS, *s.switchOnPress ? VALUE_TRUE : "false");
    }
    return lines;
}

// `existing` with every line of a key that is given replaced by the new lines at the end.
std::string mergedSettings(const std::string& existing, const Settings& settings) {
    const auto lines = settingLines(settings);
    std::string merged;
    std::istringstream in(existing);
    std::string line;
    while (std::getline(in, line)) {
        // A trailing CR is removed so CRLF files compare keys correctly. The output always uses
        // LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The key is the text before the first '='. A line without '=' never counts as replaced,
        // so it is kept.
        const std::string key = line.substr(0, line.find('='));
        const bool replaced = line.find('=') != std::string::npos &&
                              std::any_of(lines.begin(), lines.end(),
                                          [&](const auto& pair) { return pair.first == key; });
        // Empty lines are dropped from the merged text.
        if (!replaced && !line.empty()) {
            merged += line + "\n";
        }
    }
    for (const auto& [key, value] : lines) {
        merged += key + "=" + value + "\n";
    }
    return merged;
}

std::span<const uint8_t> bytesOf(const std::string& text) {
    // The span views the string's own bytes, so it is valid only while `text` lives unchanged.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads the folder's settings with the module's own loadProfile and throws when any given
// setting comes out other than asked.
Profile readBack(const fs::path& stick, const std::string& folder, const Settings& asked) {
    // The console stays alive for the whole read, and the module's loadProfile reads the stick
    // through it.
    const sim::Console console(stick, sim::MemoryStick::ListingOrder::AsStored);
    // Clearing the table first means a profile left in slot 1 by an earlier read cannot satisfy
    // the checks.
    clearProfileTable();
    loadProfile(folder.c_str(), 1);
    const Profile& p = profileTable[1];
    std::string wrong;
    // Every mismatch is collected, not just the first, so the error names them all, such as "the
    // name, the position".
    const auto expect = [&wrong](bool same, const char* what) {
        if (!same) {
            wrong += std::string(wrong.empty() ? "" : ", ") + what;
        }
    };
    // A folder the module does not take as present fails whatever was asked.
    expect(p.present == 1, "the folder");
    expect(!asked.name || *asked.name == p.name, "the name");
    expect(!asked.border || *asked.border == p.borderColor, "the border colour");
    expect(!asked.box || *asked.box == p.boxColor, "the box colour");
    expect(!asked.text || *asked.text == p.textColor, "the text colour");
    expect(!asked.show || *asked.show == p.showButtons, "the show buttons");
    expect(!asked.position || (asked.position->first == p.guiX && asked.position->second == p.guiY),
           "the position");
    expect(!asked.switchOnPress || *asked.switchOnPress == (p.switchOnPress != 0),
           "the commit mode");
    if (!wrong.empty()) {
        throw std::runtime_error("the module reads " + wrong + " of " + folder +
                                 " otherwise than asked");
    }
    // p refers into profileTable; the return copies it, so the next clearProfileTable does not
    // change the caller's profile.
    return p;
}

// The check's findings about one folder. They are told, not failed on: the profile is made or
// changed as asked, and a line the settings file had before is the person's to keep.
void reportCheck(const fs::path& stick, const std::string& folder, std::ostream& out) {
    const std::string prefix = "PSP/" + folder;
    size_t shown = 0;
    for (const check::Finding& finding : check::checkStick(stick)) {
        // The "/" after the prefix keeps findings for PSP/X2 from being shown for PSP/X.
        if (finding.file == prefix || finding.file.starts_with(prefix + "/")) {
            out << "  " << check::format(finding) << "\n";
            ++shown;
        }
    }
    if (shown == 0) {
        out << "  nothing wrong: the module reads everything as it is written\n";
    }
}

// Settings files the module reads are short; `edit` keeps every line and writes the file back
// whole, so it leaves larger ones (a huge file is surely not a settings file) to the person.
constexpr uint64_t MAX_SETTINGS_FILE = 64 * 1024;

// The profile folder's settings folder, open as a descriptor: reached without following a link,
// and made when missing. Throws naming it when it is a link or not a folder.
sim::HostFd openSettingsFolder(const sim::MemoryStick& stick, const std::string& folder) {
    const std::string profile = "ms0:/PSP/" + folder;
    const std::string path = profile + "/" SETTINGS_DIR;
    const std::string shown = "PSP/" + folder + "/" SETTINGS_DIR;
    auto opened = stick.openHost(path, sim::port::OpenAs::Folder);
    // The settings folder is made only when opening fails with ENOENT and the stick's lookup also
    // finds no entry. Any other failure is reported below without making anything.
    if (opened.fd < 0 && opened.error == ENOENT && !stick.resolve(path)) {
        const auto parent = stick.openHost(profile, sim::port::OpenAs::Folder);
        if (parent.fd < 0) {
            throw std::runtime_error("PSP/" + folder + ": cannot be opened as a folder (" +
                                     std::strerror(parent.error) + "); nothing was changed");
        }
        const sim::HostFd parentFd(parent.fd);
        // EEXIST is tolerated, and the folder is then opened through the stick again, so a link
        // placed there is still refused below.
        if (sim::port::makeFolderAt(parentFd.get(), SETTINGS_DIR) != 0 && errno != EEXIST) {
            throw std::runtime_error(shown + ": cannot be made (" + std::strerror(errno) + ")");
        }
        opened = stick.openHost(path, sim::port::OpenAs::Folder);
    }
    if (opened.fd < 0) {
        throw std::runtime_error(
            shown + ": " +
            (opened.error == ELOOP || opened.error == ENOTDIR
                 ? std::string("not a folder of the stick (a symbolic link or a file): the module "
                               "does not read it, and nothing is written through it")
                 : "cannot be opened (" + std::string(std::strerror(opened.error)) + ")") +
            "; nothing was changed");
    }
    return sim::HostFd(opened.fd);
}

// The name of `name` in the stick folder `folder` as the PC spells it, or `name` when the folder
// has none.
std::string hostName(const sim::MemoryStick& stick, const std::string& folder,
                     const std::string& name) {
    // A file that is not there yet gets the given spelling.
    return companion::spelledOnStick(stick, "ms0:/" + folder, name).value_or(name);
}

// The settings file's text; empty when there is none. Never through a link, never waiting on a
// FIFO, never a huge file.
std::string readSettingsText(int folderFd, const std::string& name, const fs::path& shownAs) {
    sim::port::Status status;
    // Only ENOENT means there is no file. Any other status failure falls through to
    // readRegularFileIn, which reports it.
    if (sim::port::statusAt(folderFd, name, status) != 0 && errno == ENOENT) {
        return {};
    }
    const std::vector<uint8_t> bytes =
        readRegularFileIn(folderFd, name, shownAs, MAX_SETTINGS_FILE, "a settings file");
    return {bytes.begin(), bytes.end()};
}

// Reads `text` as the settings file of `folder` with the module's own reader on a scratch stick,
// and throws, naming `folder`, when any given setting comes out other than asked.
void checkedBeforeWriting(const std::string& folder, const std::string& text,
                          const Settings& asked) {
    // The scratch stick mirrors PSP/<folder>/SETTINGS_DIR, so readBack finds the text at the same
    // place as on the real stick, and the real stick is not written.
    const TemporaryFolder scratch("quern-settings-");
    const fs::path settingsFolder = scratch.path() / "PSP" / folder / SETTINGS_DIR;
    fs::create_directories(settingsFolder);
    writeFileSafely(settingsFolder / "profile.infos", bytesOf(text), NEVER_REPLACE, Flush::No);
    try {
        readBack(scratch.path(), folder, asked);
    } catch (const std::exception& wrong) {
        throw std::runtime_error(std::string(wrong.what()) +
                                 " with the new lines (`quern check` explains how it reads the "
                                 "file); nothing was changed");
    }
}

// Two profiles of one name look alike in the overlay and cannot be told apart by a command given
// the name: refused unless --force. `except` is the entry being renamed.
void requireNewName(const companion::StickProfiles& profiles, const Settings& settings, bool force,
                    int except) {
    // Names are compared as drawn and case-folded, so two names differing only in letter case
    // collide. `new` passes -1, which skips no entry.
    if (!settings.name || force) {
        return;
    }
    const std::string wanted = companion::foldedCase(companion::drawnText(*settings.name));
    for (const companion::ListedProfile& listed : profiles.entries) {
        if (listed.entry != except &&
            companion::foldedCase(companion::drawnText(listed.profile.name)) == wanted) {
            throw UsageError(std::string(listed.profile.folder) + " (entry " +
                             std::to_string(listed.entry) + ") is called \"" +
                             companion::drawnText(listed.profile.name) +
                             "\" already: two profiles of one name look alike in the overlay, and "
                             "a command given the name cannot tell them apart; give another name, "
                             "or --force");
        }
    }
}

// What changed of what was asked, old and new: "name "Ben" -> "Benny"; box #FFFFFF -> #00FF00".
std::string changesText(const Profile& before, const Profile& after, const Settings& asked,
                        bool picture) {
    // Only asked settings are listed, with before and after as the module read them, joined by ";
    // ".
    std::vector<std::string> changes;
    const auto change = [&](bool given, const std::string& what, const std::string& from,
                            const std::string& to) {
        if (given) {
            changes.push_back(what + " " + from + " -> " + to);
        }
    };
    const auto quoted = [](const char* name) { return "\"" + companion::drawnText(name) + "\""; };
    change(asked.name.has_value(), "name", quoted(before.name), quoted(after.name));
    change(asked.border.has_value(), "border", companion::colorText(before.borderColor),
           companion::colorText(after.borderColor));
    change(asked.box.has_value(), "box", companion::colorText(before.boxColor),
           companion::colorText(after.boxColor));
    change(asked.text.has_value(), "text", companion::colorText(before.textColor),
           companion::colorText(after.textColor));
    change(asked.show.has_value(), "show buttons", buttonNames(before.showButtons),
           buttonNames(after.showButtons));
    change(asked.position.has_value(), "position",
           "(" + std::to_string(before.guiX) + ", " + std::to_string(before.guiY) + ")",
           "(" + std::to_string(after.guiX) + ", " + std::to_string(after.guiY) + ")");
    const auto mode = [](const Profile& p) {
        // Any non-zero switchOnPress reads as "on a second press".
        return std::string(p.switchOnPress ? "on a second press" : "on release");
    };
    change(asked.switchOnPress.has_value(), "switches", mode(before), mode(after));
    if (picture) {
        changes.push_back("a new picture");
    }
    std::string text;
    for (const std::string& one : changes) {
        text += (text.empty() ? "" : "; ") + one;
    }
    return text;
}

void requireWhole(const fs::path& stick) {
    // A stick with an interrupted profile switch is refused before anything is read or written.
    if (const auto interrupted = companion::findInterruptedSwitch(stick)) {
        throw std::runtime_error("on this stick " + companion::describeInterrupted(*interrupted) +
                                 companion::repairAdvice(interrupted->state) +
                                 "; nothing was changed");
    }
}

int entryOf(const fs::path& stick, const std::string& folder) {
    for (const companion::ListedProfile& listed : companion::readProfiles(stick).entries) {
        if (listed.profile.folder == folder) {
            return listed.entry;
        }
    }
    // -1 when the folder is not listed; callers print an entry only when it is above 0.
    return -1;
}

}  // namespace

int newProfileCommand(const ProfileOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("new", err, [&] {
        // Options and the picture are checked before the stick is looked at, so a bad option
        // leaves the stick as it was.
        const Settings settings = settingsOf(options);
        std::optional<std::vector<uint8_t>> picture;
        if (options.picture) {
            picture = profilePictureBytes(*options.picture, options.fit, rgba(255, 255, 255));
        }
        companion::requireStick(options.stick);
        requireWhole(options.stick);
        requireNewName(companion::readProfiles(options.stick), settings, options.force, -1);
        sim::MemoryStick stick(options.stick, sim::MemoryStick::ListingOrder::AsStored);
        const companion::StickLock lock(stick, "made");
        size_t profileFolders = 0;
        for (const companion::ProfileEntry& found : companion::profileEntries(stick)) {
            profileFolders += found.role != companion::EntryRole::File;
        }
        // Only entries whose role is not File count. If MAX_PROFILES were 8, 7 folders already
        // present would refuse another.
        if (profileFolders >= MAX_PROFILES - 1) {
            throw std::runtime_error(
                options.stick.string() + " has " + std::to_string(profileFolders) +
                " profile folders already: the module lists only " +
                std::to_string(MAX_PROFILES - 1) + ", so it would not list another");
        }
        const std::string folder = companion::newProfileFolders(stick, 1).front();
        const fs::path made = *stick.resolve("ms0:/PSP") / folder;
        std::vector<std::string> firmware;
        std::error_code error;
        // create_directory returns false when the folder exists, which is refused, so the cleanup
        // below never removes a folder this command did not make.
        if (!fs::create_directory(made, error) || error) {
            throw std::runtime_error(made.string() + ": cannot be made (" +
                                     (error ? error.message() : "it exists") + ")");
        }
        try {
            const fs::path settingsFolder = made / SETTINGS_DIR;
            fs::create_directory(settingsFolder);
            const std::string text = mergedSettings("", settings);
            writeFileSafely(settingsFolder / "profile.infos", bytesOf(text), NEVER_REPLACE);
            if (picture) {
                writeFileSafely(settingsFolder / "profile.bmp", *picture, NEVER_REPLACE);
            }
            // Read back from the real stick after writing. NEVER_REPLACE fits because the folder
            // was just made.
            readBack(options.stick, folder, settings);
            // The module does not switch to a profile without the custom firmware's own folder
            // when the active save data has one.
            firmware = companion::copyActiveFirmware(stick, folder);
        } catch (...) {
            // The error_code overload keeps a failed removal from replacing the original
            // exception, which is rethrown.
            fs::remove_all(made, error);  // only what this command made
            throw;
        }
        out << "Made PSP/" << folder << " for \""
            << companion::drawnText(settings.name.value_or(DEFAULT_NAME)) << "\"";
        if (const int entry = entryOf(options.stick, folder); entry > 0) {
            out << ": the module lists it as entry " << entry;
        }
        out << ". The module reads its settings as asked.\n";
        for (const std::string& name : firmware) {
            out << "Copied the custom firmware's " << name
                << " folder from SAVEDATA into it, so that the console still starts after a "
                   "switch to it.\n";
        }
        out << "Check of PSP/" << folder << ":\n";
        reportCheck(options.stick, folder, out);
        return 0;
    });
}

int editProfileCommand(const ProfileOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("edit", err, [&] {
        const Settings settings = settingsOf(options);
        // A call with no setting and no picture is refused before the picture is converted or the
        // stick is read.
        if (settingLines(settings).empty() && !options.picture) {
            throw UsageError("nothing to change: give a setting or --picture");
        }
        std::optional<std::vector<uint8_t>> picture;
        if (options.picture) {
            picture = profilePictureBytes(*options.picture, options.fit, rgba(255, 255, 255));
        }
        requireWhole(options.stick);
        const companion::StickProfiles profiles = companion::readProfiles(options.stick);
        const int entry = companion::findEntry(profiles, options.target);
        const Profile before = companion::listedEntry(profiles, entry).profile;
        const std::string folder = before.folder;
        // Passing the entry itself lets a profile keep its own name, or change only its letter
        // case.
        requireNewName(profiles, settings, options.force, entry);
        sim::MemoryStick stick(options.stick, sim::MemoryStick::ListingOrder::AsStored);
        const companion::StickLock lock(stick, "changed");
        const std::string settingsFolder = "PSP/" + folder + "/" SETTINGS_DIR;
        // The settings folder is opened, or made, once, and every write below goes through this
        // descriptor.
        const sim::HostFd settingsFd = openSettingsFolder(stick, folder);
        // A picture-only edit leaves the settings file untouched.
        if (!settingLines(settings).empty()) {
            // Writing under the PC's spelling replaces the existing file, instead of adding a
            // second spelling that the FAT cannot hold.
            const std::string name = hostName(stick, settingsFolder, "profile.infos");
            const fs::path shown = options.stick / settingsFolder / name;
            const std::string merged =
                mergedSettings(readSettingsText(settingsFd.get(), name, shown), settings);
            // Checked before anything is written: a file the module would read otherwise than
            // asked (a NUL byte stops its reading, say) is left as it was.
            checkedBeforeWriting(folder, merged, settings);
            writeFileSafelyIn(settingsFd.get(), name, shown, bytesOf(merged), REPLACE_EXISTING);
        }
        if (picture) {
            const std::string pictureName = hostName(stick, settingsFolder, "profile.bmp");
            writeFileSafelyIn(settingsFd.get(), pictureName,
                              options.stick / settingsFolder / pictureName, *picture,
                              REPLACE_EXISTING);
        }
        // The final read from the real stick gives the after values for changesText. before came
        // from the listing read before any change.
        const Profile after = readBack(options.stick, folder, settings);
        out << "Changed " << folder << " (\"" << companion::drawnText(before.name) << "\", entry "
            << entry << "): " << changesText(before, after, settings, picture.has_value())
            << ". The module reads its settings as asked.\nCheck of PSP/" << folder << ":\n";
        reportCheck(options.stick, folder, out);
        return 0;
    });
}

}  // namespace quern

namespace quern {

// Renames while keeping every other line. nameBytes throws UsageError for a name the module cannot
// show.
std::string settingsWithName(const std::string& existing, const std::string& typed) {
    Settings settings;
    settings.name = nameBytes(typed);
    return mergedSettings(existing, settings);
}

}  // namespace quern
