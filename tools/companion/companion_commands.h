// The companion for a Memory Stick mounted on the PC: list, switch, check, preview, picture, and
// the font sheet. Each runs the module's own code where the module decides, so that what the PC
// shows is what the console will do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "companion/firmware.h"
#include "companion/stick_profiles.h"
#include "companion/stick_switch.h"

namespace quern {

struct ListOptions {
    std::filesystem::path stick;
    bool json = false;
};
// The profiles as the module lists them. 0, or 1 when the stick cannot be read.
int listCommand(const ListOptions& options, std::ostream& out, std::ostream& err);

struct SwitchOptions {
    std::filesystem::path stick;
    std::string target;  // an entry number, a folder name or a profile name; may be empty with
                         // `repair`
    bool yes = false;    // do not ask
    bool dryRun = false;
    bool repair = false;                // put an interrupted switch right
    bool canAsk = true;                 // the input is a terminal a person answers on
    companion::SwitchHooks hooks = {};  // for tests
};
// The module's own switch, its renames shown first, asked for on `err` and answered on `in`
// unless --yes. A switch that was interrupted earlier is put right first, also asked for. 0 when
// the switch was done (or only shown, or only put right), 1 when it was not, 2 when it would
// have to ask and cannot (no terminal).
int switchCommand(const SwitchOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err);
// What a switch did, in words: every rename with its result, an undo, and where the stick stands.
void describeOutcome(const companion::SwitchPlan& plan, const companion::SwitchOutcome& outcome,
                     const std::filesystem::path& stick, std::ostream& out);

struct FirmwareOptions {
    std::filesystem::path stick;
    bool sync = false;  // copy the source into every profile that lacks it or holds another
};
// Where the custom firmware's own folders are in the profiles and which differ; with `sync`, the
// active one (or the newest stored one) copied into every profile that lacks it or holds
// another. 0 when every profile holds the same copy, 1 when not.
int firmwareCommand(const FirmwareOptions& options, std::ostream& out, std::ostream& err);

struct CheckOptions {
    std::filesystem::path stick;
    bool json = false;
};
// Everything the module would ignore, cut, clamp or replace. 0 when nothing is wrong, 1 when
// something is, 2 when the stick cannot be checked.
int checkCommand(const CheckOptions& options, std::ostream& out, std::ostream& err);

enum class PictureFit { Crop, Pad };

// The settings and picture of a profile to make or change; only what is given is written.
struct ProfileOptions {
    std::filesystem::path stick;
    std::string target;               // edit: the profile, as `quern list` names it
    std::optional<std::string> name;  // as typed, UTF-8
    std::optional<std::filesystem::path> picture;
    PictureFit fit = PictureFit::Crop;
    std::optional<std::string> border;  // RRGGBB
    std::optional<std::string> box;
    std::optional<std::string> text;
    std::optional<std::string> show;      // button names joined by "+"
    std::optional<std::string> position;  // "X,Y"
    bool switchOnPress = false;
    bool switchOnRelease = false;  // edit only
    bool force = false;            // show buttons with L or R, their consequence said
};
// Makes the next free stored profile folder with the settings and picture asked for, reads it
// back with the module's own reader and checks it. 0 done, 1 failed (nothing is left behind),
// 2 an option that cannot be used.
int newProfileCommand(const ProfileOptions& options, std::ostream& out, std::ostream& err);
// Changes the given settings (and the picture) of a listed profile, keeping every other line.
int editProfileCommand(const ProfileOptions& options, std::ostream& out, std::ostream& err);
// A settings file's text with its name set to `typed` (UTF-8, made into the glyphs that show it)
// and every other line kept. Throws UsageError when the name cannot be shown.
std::string settingsWithName(const std::string& existing, const std::string& typed);

struct PreviewOptions {
    std::filesystem::path stick;
    std::string selection = "0";  // an entry number, a folder name or a profile name
    std::optional<std::filesystem::path> background;
    std::filesystem::path output;
    int scale = 1;
    bool force = false;  // replace an existing file
};
// The screen with the overlay exactly as the module draws it for a selection, as PNG.
int previewCommand(const PreviewOptions& options, std::ostream& out, std::ostream& err);

struct PictureOptions {
    std::filesystem::path image;
    std::filesystem::path output = "profile.bmp";
    PictureFit fit = PictureFit::Crop;
    std::string padColor = "FFFFFF";  // RRGGBB, around a padded picture and under transparency
    bool force = false;
};
// Any image as a profile.bmp the module accepts, checked with the module's own reader.
int pictureCommand(const PictureOptions& options, std::ostream& out, std::ostream& err);

struct FontSheetOptions {
    std::filesystem::path output = "font-sheet.png";
    int scale = 4;
    bool force = false;
};
// The built-in font's 256 glyphs in a 16 x 16 grid, drawn by the module's drawText, as PNG.
int fontSheetCommand(const FontSheetOptions& options, std::ostream& out, std::ostream& err);

// Six hexadecimal digits RRGGBB, in either letter case, as a colour; none for anything else.
std::optional<uint32_t> parseHexColor(const std::string& text);
// Any picture fitted into a profile picture as the profile.bmp file the module reads; checked
// with the module's own reader. Throws naming the file when it cannot be read or made.
std::vector<uint8_t> profilePictureBytes(const std::filesystem::path& image, PictureFit fit,
                                         uint32_t padColor);

}  // namespace quern
