// The companion for a Memory Stick mounted on the PC: list, switch, check, preview, picture, and
// the font sheet. Each runs the module's own code where the module decides, so that what the PC
// shows is what the console will do.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "stick_profiles.h"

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
    companion::SwitchHooks hooks = {};  // for tests
};
// The module's own switch, its renames shown first, asked for on `in` unless --yes. A switch
// that was interrupted earlier is put right first, also asked for. 0 when the switch was done
// (or only shown, or only put right), 1 when it was not.
int switchCommand(const SwitchOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err);
// What a switch did, in words: every rename with its result, an undo, and where the stick stands.
void describeOutcome(const companion::SwitchPlan& plan, const companion::SwitchOutcome& outcome,
                     const std::filesystem::path& stick, std::ostream& out);

// Everything the module would ignore, cut, clamp or replace. 0 when nothing is wrong, 1 when
// something is, 2 when the stick cannot be checked.
int checkCommand(const std::filesystem::path& stick, std::ostream& out, std::ostream& err);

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

enum class PictureFit { Crop, Pad };
struct PictureOptions {
    std::filesystem::path image;
    std::filesystem::path output = "profile.bmp";
    PictureFit fit = PictureFit::Crop;
    std::string padColor = "FFFFFF";  // RRGGBB, around a padded picture and under transparency
    bool force = false;
};
// Any image as a profile.bmp the module accepts, checked with the module's own reader.
int pictureCommand(const PictureOptions& options, std::ostream& out, std::ostream& err);

// The built-in font's 256 glyphs in a 16 x 16 grid, drawn by the module's drawText, as PNG.
int fontSheetCommand(const std::filesystem::path& output, int scale, bool force, std::ostream& out,
                     std::ostream& err);

}  // namespace quern
