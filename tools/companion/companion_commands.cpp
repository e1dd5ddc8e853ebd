/*
 * Runs the list, switch, check, preview, picture and font-sheet commands against a stick folder on
 * the PC, writing messages to `out` or `err` and returning an exit status. `switchCommand` takes a
 * fixed path: put right any interrupted switch, plan the renames, offer a firmware copy if one is
 * needed, print the plan, ask, then perform the renames with signals held back. A `CannotAsk`
 * thrown anywhere on that path unwinds to exit status 2. Preview and font-sheet drive a
 * `sim::Console` to draw as the module draws, then capture its display into a PNG. Picture fits an
 * image into the profile picture and confirms that the module's own BMP reader gives back the same
 * pixels.
 */
#include "companion/companion_commands.h"
#include "companion/firmware_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/asking.h"
#include "common/command_errors.h"
#include "common/game_picture.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/signal_block.h"
#include "common/temporary_folder.h"
#include "companion/check/check.h"
#include "companion/drawn_text.h"
#include "companion/folder_copy.h"
#include "companion/system_errors.h"
#include "console.h"
#include "display/framebuffer.h"
#include "display/selector_view.h"
#include "pictures/bmp_reader.h"
#include "pictures/picture_slots.h"
#include "profiles/discovery.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

using companion::Rename;

// Copies the display's capture from its top-left corner into an Image of the full display size.
Image screenImage(const sim::Display& display) {
    Image screen(sim::Display::WIDTH, sim::Display::HEIGHT);
    screen.pixels = display.capture(0, 0).pixels;
    return screen;
}

// The picture fitted into PICTURE_SIZE x PICTURE_SIZE: cropped to fill it, or whole and padded.
Image fitPicture(const Image& image, PictureFit fit, uint32_t padColor) {
    // The image is flattened onto the pad colour before either fit, so crop and pad start from the
    // same opaque image.
    const Image flat = flattenOnto(image, padColor);
    if (fit == PictureFit::Crop) {
        return scaleToCover(flat, PICTURE_SIZE, PICTURE_SIZE);
    }
    // The smaller ratio makes the whole image fit. With a PICTURE_SIZE of 40, a 200 x 100 image
    // gives a factor of 0.2, so 40 x 20, placed at left 0, top 10. Adding 0.5 rounds, and the max
    // with 1 keeps a very thin image at least one pixel wide or high.
    const double factor = std::min(static_cast<double>(PICTURE_SIZE) / flat.width,
                                   static_cast<double>(PICTURE_SIZE) / flat.height);
    const int width = std::max(1, static_cast<int>(flat.width * factor + 0.5));
    const int height = std::max(1, static_cast<int>(flat.height * factor + 0.5));
    const Image scaled = scaleTo(flat, width, height);
    Image padded(PICTURE_SIZE, PICTURE_SIZE, padColor);
    // Integer halving centres the image; an odd remainder goes to the right or bottom. A height of
    // 21 in 40 gives top 9 and 10 rows below.
    const int left = (PICTURE_SIZE - width) / 2;
    const int top = (PICTURE_SIZE - height) / 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            padded.at(left + x, top + y) = scaled.at(x, y);
        }
    }
    return padded;
}

// True when the module's own reader accepts `bytes` as a profile picture and reads exactly
// `expected`; tried in a scratch folder of its own.
bool moduleReads(std::span<const uint8_t> bytes, const Image& expected) {
    // The scratch folder becomes the console's stick root, so "ms0:/profile.bmp" names the file
    // just written there.
    const TemporaryFolder scratch("quern-picture-");
    writeFileSafely(scratch.path() / "profile.bmp", bytes, NEVER_REPLACE, Flush::No);
    sim::Console console(scratch.path());
    Picture picture;
    // One row of 24-bit pixels, three bytes per pixel, for the reader to work through.
    uint8_t rowBuffer[3 * PICTURE_SIZE];
    // Any return other than 1 counts as refusal; on success the decoded pixels must equal
    // `expected` exactly.
    if (readBmp24("ms0:/profile.bmp", picture.pixels, PICTURE_SIZE, PICTURE_SIZE, rowBuffer) != 1) {
        return false;
    }
    return std::equal(std::begin(picture.pixels), std::end(picture.pixels),
                      expected.pixels.begin());
}

void warnOfInterruptedSwitch(const fs::path& stick, const char* command, std::ostream& err) {
    // Only a warning: the command goes on whatever the record says.
    if (const auto interrupted = companion::findInterruptedSwitch(stick)) {
        err << "quern " << command << ": warning: on this stick "
            << companion::describeInterrupted(*interrupted)
            << companion::repairAdvice(interrupted->state) << "\n";
    }
}

}  // namespace

std::optional<uint32_t> parseHexColor(const std::string& text) {
    // Exactly six hex digits and nothing else, so `stoul` cannot throw or overflow below.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text, nullptr, 16);
    // The shifts bind tighter than `&`, so "FF8000" gives red 255, green 128, blue 0.
    return rgba(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
}

// Reads the folders in their stored order, with their saves. The warning comes after a successful
// read, and any exception gives exit status 1.
int listCommand(const ListOptions& options, std::ostream& out, std::ostream& err) {
    try {
        const companion::StickProfiles profiles = companion::readProfiles(
            options.stick, companion::ListingOrder::AsStored, companion::WithSaves::Yes);
        warnOfInterruptedSwitch(options.stick, "list", err);
        if (options.json) {
            out << companion::jsonText(companion::profilesJson(profiles)) << "\n";
        } else {
            companion::printProfiles(profiles, out);
        }
        return 0;
    } catch (const std::exception& failure) {
        err << "quern list: " << failure.what() << "\n";
        return 1;
    }
}

// Prints in a fixed order: stale lock, names passed over, each rename with its result, any undo, a
// no-replace refusal, then one closing sentence. The half-done sentence reads `renames.front()`,
// so it relies on at least one rename having been tried when the switch neither succeeded nor left
// the stick unchanged.
void describeOutcome(const companion::SwitchPlan& plan, const companion::SwitchOutcome& outcome,
                     const fs::path& stick, std::ostream& out) {
    if (outcome.staleLock) {
        out << "Note: " << *outcome.staleLock << ".\n";
    }
    for (const Rename& rename : outcome.passedOver) {
        out << "  " << rename.from << " -> " << rename.to
            << ": the stick has that name already, so the module takes the next free one\n";
    }
    for (const Rename& rename : outcome.renames) {
        out << "  " << rename.from << " -> " << rename.to << ": "
            << companion::describeResult(rename.result, "failed") << "\n";
    }
    if (outcome.undo) {
        out << "  the second rename failed, so the module took the first back: "
            << outcome.undo->from << " -> " << outcome.undo->to << ": "
            << companion::describeResult(outcome.undo->result, "failed") << "\n";
    }
    if (outcome.noReplaceRefused) {
        out << companion::noReplaceRefusal(stick.string()) << "\n";
    }
    if (outcome.switched) {
        out << plan.folder << " is now the active save data (\""
            << companion::drawnText(outcome.activeName) << "\").\n";
    } else if (outcome.unchanged) {
        out << "Nothing changed: the stick is as it was, and \""
            << companion::drawnText(outcome.activeName) << "\" is still active.\n";
    } else {
        const Rename& first = outcome.renames.front();
        out << "The switch is half done: the former active save data is now " << first.to
            << " and no folder is called SAVEDATA. Run `quern switch --repair` to put it right "
            << "(the stick keeps a record of the switch), or rename " << first.to << " back to "
            << first.from << " before using the console.\n";
    }
}

namespace {

// A switch that would have to ask a person, with no terminal to ask on.
struct CannotAsk {};

// What --repair does besides a switch: removes the unfinished copies and removals of commands
// cut short (nothing of them was ever in use). False when there were none. Throws naming what
// could not be removed.
bool removeUnfinished(const SwitchOptions& options, std::ostream& out) {
    // A dry run only lists leftovers. A real run removes them, then lists again; anything left
    // makes it throw, naming the first path. The return value tells the caller whether there was
    // anything at all.
    const sim::MemoryStick stick(options.stick);
    const std::vector<std::string> found = options.dryRun
                                               ? companion::findLeftovers(stick)
                                               : companion::removeUnfinished(options.stick);
    for (const std::string& path : found) {
        out << (options.dryRun ? "Would remove " : "Removed ") << companion::printable(path)
            << ", left unfinished by a command that was cut short.\n";
    }
    // On a dry run the list is empty by construction, so a dry run never throws here.
    if (const auto remaining =
            options.dryRun ? std::vector<std::string>{} : companion::findLeftovers(stick);
        !remaining.empty()) {
        throw std::runtime_error(options.stick.string() + "/" +
                                 companion::printable(remaining.front()) +
                                 ": left unfinished by a command that was cut short, and cannot "
                                 "be removed; remove it by hand");
    }
    return !found.empty();
}

// Puts a switch interrupted earlier right, asking first. True when the stick is whole.
bool repairInterrupted(const SwitchOptions& options, std::istream& in, std::ostream& out,
                       std::ostream& err) {
    const auto found = companion::findInterruptedSwitch(options.stick);
    // With no record, the switch may go on. Under --repair the "nothing to put right" line appears
    // only when no leftovers were found either.
    if (!found) {
        if (options.repair && !removeUnfinished(options, out)) {
            out << "No interrupted switch on this stick: nothing to put right.\n";
        }
        return true;
    }
    out << "On this stick " << companion::describeInterrupted(*found) << ".\n";
    // A record in a state that cannot be repaired stops the command with nothing renamed.
    if (!companion::canRepair(found->state)) {
        return false;
    }
    // Checked before the dry-run test below, but a dry run is exempt, so it works without a
    // terminal.
    if (!options.dryRun && !options.yes && !options.canAsk) {
        throw CannotAsk{};
    }
    // A dry run, or a "no" answer, returns false, so the whole switch command exits with status 1.
    if (options.dryRun || (!options.yes && !askedYes(in, err, "Put it right?"))) {
        out << "Nothing renamed. No switch is made until this one is put right.\n";
        return false;
    }
    // Signals are held back until the repair is done and this function returns.
    const SignalBlock signals;
    const auto repaired =
        companion::repairSwitch(options.stick, companion::ListingOrder::AsStored, options.hooks);
    // An empty result means the record had gone by the time of the repair, so the stick is taken
    // as whole.
    if (!repaired) {
        out << "Another command has put it right meanwhile.\n";
        return true;
    }
    if (repaired->staleLock) {
        out << "Note: " << *repaired->staleLock << ".\n";
    }
    if (repaired->undo) {
        out << "  " << repaired->undo->from << " -> " << repaired->undo->to << ": "
            << companion::describeResult(repaired->undo->result, "failed") << "\n";
    }
    out << (repaired->whole ? "The stick is whole again; the record is removed.\n"
                            : "The stick could not be put right; the record stays.\n");
    // Leftovers are removed only after a repair that left the stick whole, and only under
    // --repair.
    if (repaired->whole && options.repair) {
        removeUnfinished(options, out);
    }
    return repaired->whole;
}

// The module does not switch to a profile without the firmware folder the active save data holds:
// offers to copy it there first, as `quern firmware --sync` does. True when it was copied and
// the switch can go on; false when it was not, with `status` the command's exit status.
bool offerFirmwareSync(const SwitchOptions& options, const std::string& blocking,
                       const std::string& sync, std::istream& in, std::ostream& out,
                       std::ostream& err, int& status) {
    // Dry run gives status 0, declining gives 1, and a missing terminal throws CannotAsk. On
    // success `status` is left as the caller set it.
    out << blocking << ".\n";
    if (options.dryRun) {
        out << "Dry run: nothing copied or renamed. Without --dry-run, `quern switch` first offers "
               "to copy "
            << sync << ".\n";
        status = 0;
        return false;
    }
    if (!options.yes && !options.canAsk) {
        throw CannotAsk{};
    }
    const std::string question = "Copy " + sync + " first?";
    if (!options.yes && !askedYes(in, err, question)) {
        out << "Nothing copied or renamed.\n";
        status = 1;
        return false;
    }
    companion::syncAndDescribe(options.stick, out);
    return true;
}

}  // namespace

int switchCommand(const SwitchOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err) {
    try {
        companion::requireStick(options.stick);
        // Any interrupted switch is settled first; the new switch is never planned on a
        // half-renamed stick.
        if (!repairInterrupted(options, in, out, err)) {
            return 1;
        }
        if (options.target.empty()) {
            if (options.repair) {
                return 0;
            }
            throw std::runtime_error("name the profile to switch to, or give --repair");
        }
        const companion::StickProfiles profiles = companion::readProfiles(options.stick);
        const int entry = companion::findEntry(profiles, options.target);
        // `findEntry` resolves the target given by the user; entry 0 is the active folder itself.
        if (entry == 0) {
            out << "Entry 0, SAVEDATA, is the active profile already: nothing to switch.\n";
            return 0;
        }
        companion::SwitchPlan plan = companion::planSwitch(options.stick, entry);
        // The firmware check runs only when the plan has no renames. After a copy the plan is made
        // again, because the copy changes the stick.
        if (plan.renames.empty()) {
            const auto firmware = companion::findFirmware(options.stick);
            if (const auto blocking = companion::firmwareBlocking(firmware, plan.folder)) {
                int status = 0;
                if (!offerFirmwareSync(options, *blocking, companion::syncSummary(firmware), in,
                                       out, err, status)) {
                    return status;
                }
                plan = companion::planSwitch(options.stick, entry);
            }
        }
        // Still no renames after any copy means no free name; the message hard-codes the range 0
        // to 49.
        if (plan.renames.empty()) {
            out << "The module would rename nothing: no name from SAVEDATA_0 to SAVEDATA_49 is "
                   "free.\n";
            return 1;
        }
        // A refusal becomes an exception, so it ends in exit status 1 through the catch below.
        if (plan.refusal) {
            throw std::runtime_error(options.stick.string() + ": " + *plan.refusal);
        }
        const auto& listed = companion::listedEntry(profiles, entry);
        out << "Switching to entry " << entry << ", " << plan.folder << " (\""
            << companion::drawnText(listed.profile.name) << "\"). The module renames:\n";
        for (const std::string& name : plan.passedOver) {
            out << "     (" << name
                << " is on the stick already, a file or a folder the module does not list: "
                   "the module passes over it)\n";
        }
        for (size_t i = 0; i < plan.renames.size(); ++i) {
            out << "  " << i + 1 << ". " << plan.renames[i].from << " -> " << plan.renames[i].to
                << (plan.renames[i].result < 0
                        ? " (there is no SAVEDATA folder, so the stick refuses this one)"
                        : "")
                << "\n";
        }
        if (options.dryRun) {
            out << "Dry run: nothing renamed.\n";
            return 0;
        }
        // Tested after the dry run returns, so `--dry-run` never needs a terminal.
        if (!options.yes && !options.canAsk) {
            throw CannotAsk{};
        }
        if (!options.yes && !askedYes(in, err, "Rename?")) {
            out << "Nothing renamed.\n";
            return 1;
        }
        // Ctrl-C and the like wait until the stick is whole again and the outcome is told.
        const SignalBlock signals;
        const companion::SwitchOutcome outcome = companion::performSwitch(
            options.stick, plan, companion::ListingOrder::AsStored, options.hooks);
        describeOutcome(plan, outcome, options.stick, out);
        out.flush();
        // Any outcome other than a completed switch gives status 1, the unchanged case included.
        return outcome.switched ? 0 : 1;
    } catch (const CannotAsk&) {
        err << "quern switch: the input is not a terminal, so there is no one to ask before "
               "renaming; give --yes to rename without asking (or --dry-run to only see the "
               "renames). Nothing renamed.\n";
        // Status 2 sets "could not ask" apart from a refused or failed switch, which is 1.
        return 2;
    } catch (const std::exception& failure) {
        err << "quern switch: " << failure.what() << "\n";
        return 1;
    }
}

// Exits 2 when the check itself throws, 1 when any finding is a problem, and 0 otherwise; notes
// never change the status.
int checkCommand(const CheckOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<check::Finding> findings;
    try {
        findings = check::checkStick(options.stick);
    } catch (const std::exception& failure) {
        err << "quern check: " << failure.what() << "\n";
        return 2;
    }
    const auto problems = static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(), [](const check::Finding& finding) {
            return finding.severity == check::Severity::Problem;
        }));
    // Every finding that is not a problem counts as a note.
    const size_t notes = findings.size() - problems;
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const check::Finding& finding : findings) {
            list.push_back(
                {{"file", finding.file},
                 {"line", finding.line},
                 {"severity", finding.severity == check::Severity::Problem ? "problem" : "note"},
                 {"message", finding.message}});
        }
        out << companion::jsonText({{"problems", problems}, {"notes", notes}, {"findings", list}})
            << "\n";
        return problems == 0 ? 0 : 1;
    }
    for (const check::Finding& finding : findings) {
        out << check::format(finding) << "\n";
    }
    if (problems == 0) {
        // With no problems, any findings are all notes, hence the pointer to them.
        out << "Nothing wrong: the module reads everything as it is written"
            << (findings.empty() ? "" : " (see the notes)") << ".\n";
        return 0;
    }
    out << problems << (problems == 1 ? " problem" : " problems") << ", " << notes
        << (notes == 1 ? " note" : " notes") << ".\n";
    return 1;
}

// Where a command's words go: the standard output, unless the picture itself goes there.
std::ostream& notesStream(const fs::path& output, std::ostream& out, std::ostream& err) {
    // An output of "-" sends the picture to standard output, so the messages go to standard error
    // to keep it clean.
    return output == "-" ? err : out;
}

int previewCommand(const PreviewOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("preview", err, [&] {
        // Scale and output are checked before anything is read or drawn.
        if (const auto problem = scaleProblem(options.scale)) {
            throw UsageError(*problem);
        }
        checkOutput(options.output, options.force);
        const Image background = gamePicture(options.background);
        const companion::StickProfiles profiles = companion::readProfiles(options.stick);
        warnOfInterruptedSwitch(options.stick, "preview", err);
        const int selection = companion::findEntry(profiles, options.selection);

        sim::Console console(options.stick, companion::ListingOrder::AsStored);
        // Game repaints are turned off and the background is set as the game picture, so the
        // capture shows the overlay over that picture and nothing else.
        console.display().setGameRepaints(false);
        console.display().setGamePicture(background.pixels);
        // Scan, picture load and selector drawing run in that order, and the table is read for the
        // message only after all three.
        scanProfiles();
        loadPictureSlots(selection);
        drawSelector(selection);
        const Image screen = enlarge(screenImage(console.display()), options.scale);
        writeOutput(options.output, encodePng(screen.pixels, screen.width, screen.height),
                    options.force, out);
        // The position printed is entry 0's, the active profile's, not that of the selected entry.
        notesStream(options.output, out, err)
            << "Wrote " << options.output.string() << ": entry " << selection << ", "
            << profileTable[selection].folder << " \""
            << companion::drawnText(profileTable[selection].name)
            << "\", as the overlay shows it at (" << profileTable[0].guiX << ", "
            << profileTable[0].guiY << ")\n";
        return 0;
    });
}

std::vector<uint8_t> profilePictureBytes(const fs::path& image, PictureFit fit, uint32_t padColor) {
    const Image picture = fitPicture(readImage(image), fit, padColor);
    std::vector<uint8_t> bytes = encodeBmp24(picture);
    // Bytes the module's reader refuses, or reads as different pixels, are never returned.
    if (!moduleReads(bytes, picture)) {
        throw std::runtime_error("the module's reader refused the picture made from " +
                                 image.string());
    }
    return bytes;
}

int pictureCommand(const PictureOptions& options, std::ostream& out, std::ostream& err) {
    return guarded("picture", err, [&] {
        // The pad colour is checked first, so a bad value fails as a usage error before the output
        // or the image is touched.
        const auto padColor = parseHexColor(options.padColor);
        if (!padColor) {
            throw UsageError("--pad-color " + options.padColor +
                             ": not six hexadecimal digits RRGGBB");
        }
        checkOutput(options.output, options.force);
        const std::vector<uint8_t> bytes =
            profilePictureBytes(options.image, options.fit, *padColor);
        writeOutput(options.output, bytes, options.force, out);
        notesStream(options.output, out, err)
            << "Wrote " << options.output.string()
            << ": 40 x 40, 24-bit, rows bottom first; the module's reader "
            << "accepts it. Copy it to PSP/<profile folder>/" SETTINGS_DIR "/profile.bmp.\n";
        return 0;
    });
}

int fontSheetCommand(const FontSheetOptions& options, std::ostream& out, std::ostream& err) {
    constexpr int CELL = 10;      // an 8 x 8 glyph and a gap of two pixels
    constexpr int ORIGIN = CELL;  // the first row and column hold the labels
    // Sixteen cells of 10 after a label band of 10 make a 170-pixel square.
    constexpr int SIDE = ORIGIN + 16 * CELL;
    constexpr Color32 BACKGROUND = rgba(24, 24, 32);
    constexpr Color32 GRID = rgba(60, 60, 80);
    constexpr Color32 LABEL = rgba(240, 190, 80);
    constexpr Color32 GLYPH = rgba(255, 255, 255);
    return guarded("font-sheet", err, [&] {
        if (const auto problem = scaleProblem(options.scale)) {
            throw UsageError(*problem);
        }
        checkOutput(options.output, options.force);
        // The temporary folder only gives the console a root.
        sim::Console console(fs::temp_directory_path());  // draws only; opens no file
        console.display().setGameRepaints(false);
        console.display().setGamePicture(
            std::vector<uint32_t>(sim::Display::WIDTH * sim::Display::HEIGHT, BACKGROUND));
        // Seventeen lines each way, at 9, 19, … 169, each running from 9 to 169, so every cell
        // sits inside a one-pixel frame.
        for (int i = 0; i <= 16; ++i) {
            for (int along = ORIGIN - 1; along < SIDE; ++along) {
                console.display().setPixel(ORIGIN - 1 + i * CELL, along, GRID);
                console.display().setPixel(along, ORIGIN - 1 + i * CELL, GRID);
            }
        }
        static constexpr char HEX[] = "0123456789ABCDEF";
        for (int i = 0; i < 16; ++i) {
            const char label[2] = {HEX[i], '\0'};
            drawText(label, ORIGIN + i * CELL, 0, LABEL);
            drawText(label, 0, ORIGIN + i * CELL, LABEL);
        }
        // Glyph 0 is skipped: as the first character it would make an empty string. Glyph 0x41
        // (65) lands in column 1 and row 4, at x 20 and y 50.
        for (int glyph = 1; glyph < 256; ++glyph) {
            const char text[2] = {static_cast<char>(glyph), '\0'};
            drawText(text, ORIGIN + (glyph % 16) * CELL, ORIGIN + (glyph / 16) * CELL, GLYPH);
        }
        // Only the top-left 170 x 170 pixels of the display are copied into the sheet.
        Image sheet(SIDE, SIDE);
        for (int y = 0; y < SIDE; ++y) {
            for (int x = 0; x < SIDE; ++x) {
                sheet.at(x, y) = console.display().pixel(x, y);
            }
        }
        const Image large = enlarge(sheet, options.scale);
        writeOutput(options.output, encodePng(large.pixels, large.width, large.height),
                    options.force, out);
        notesStream(options.output, out, err)
            << "Wrote " << options.output.string()
            << ": the 256 glyphs of the built-in font, row = high digit, column = "
            << "low digit, drawn by the module at " << options.scale << "x\n";
        return 0;
    });
}

}  // namespace quern
