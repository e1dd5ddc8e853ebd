// Explains everything the module silently ignores, cuts, clamps or replaces on a Memory Stick:
// settings lines, pictures and folder names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory_stick.h"
#include "module_types.h"
#include "profiles/settings_file.h"

namespace quern::check {

enum class Severity {
    Note,     // how the module reads something, worth knowing, nothing wrong
    Problem,  // the module will not do what the file most likely means
};

struct Finding {
    std::string file;  // relative to the stick's root folder
    int line = 0;      // 1-based; 0 when the finding is about the whole file or folder
    Severity severity = Severity::Problem;
    std::string message;
};

// What a settings file comes to, as this reading of it finds: the fields loadProfile sets from
// the file, after its fix-ups. It must always agree with the module's own reading.
struct SettingsOutcome {
    std::string name = DEFAULT_NAME;
    Color32 borderColor = DEFAULT_BORDER_COLOR;
    Color32 boxColor = DEFAULT_BOX_COLOR;
    Color32 textColor = DEFAULT_TEXT_COLOR;
    int32_t guiX = MAX_GUI_X;
    int32_t guiY = MAX_GUI_Y;
    ButtonMask showButtons = 0;
    bool switchOnPress = false;
    bool pictureBorder = true;
};

// Up to `length` bytes of a file from `start`; fewer at its end.
using BlockSource = std::function<std::string(uint64_t start, size_t length)>;

struct SettingsReading {
    std::vector<Finding> findings;
    SettingsOutcome outcome;
};
// One profile.infos given as its bytes, or read block by block from a file of `size` bytes as
// the module reads it (a huge file is never held whole): what each line comes to.
SettingsReading readSettings(std::string_view file, std::string_view bytes);
SettingsReading readSettings(std::string_view file, BlockSource source, uint64_t size);

// The findings for one profile.infos given as its bytes.
std::vector<Finding> checkSettings(std::string_view file, std::string_view bytes);
// The same for a file of `size` bytes read block by block, as the module reads it: a huge file
// is never held whole.
std::vector<Finding> checkSettings(std::string_view file, BlockSource source, uint64_t size);
// The findings for one profile.bmp whose first bytes are `head` and whose whole length is
// `size`: why the module would refuse it. The module decides on the first 34 bytes and the size.
std::vector<Finding> checkPicture(std::string_view file, std::span<const uint8_t> head,
                                  uint64_t size);
inline std::vector<Finding> checkPicture(std::string_view file, std::span<const uint8_t> bytes) {
    return checkPicture(file, bytes, bytes.size());
}
// How many bytes of a picture checkPicture looks at.
constexpr size_t PICTURE_HEAD_SIZE = 34;
// Everything on a stick whose root folder holds PSP/: folders, settings files and pictures, with
// the folders in the order the stick stores them (the order the console lists them in).
// Throws std::runtime_error when `root` is not a stick.
std::vector<Finding> checkStick(
    const std::filesystem::path& root,
    sim::MemoryStick::ListingOrder order = sim::MemoryStick::ListingOrder::AsStored);

// The firmware folders of the module's list (FIRMWARE_FOLDERS) in every profile: profiles the
// module will not switch to for lack of one, an active save data without one, copies that differ.
void checkFirmware(const std::filesystem::path& root, sim::MemoryStick::ListingOrder order,
                   std::vector<Finding>& findings);

// The saves in the profile folder `profile` whose PARAM.SFO is missing or damaged, and why.
void checkSaves(const sim::MemoryStick& stick, const std::string& profile,
                std::vector<Finding>& findings);

// "file:line: problem: message" (or note), one line.
std::string format(const Finding& finding);

}  // namespace quern::check
