#include "run/run_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include "common/button_names.h"
#include "common/command_errors.h"
#include "common/game_picture.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/signal_block.h"
#include "companion/drawn_text.h"
#include "companion/stick_profiles.h"
#include "companion/system_errors.h"
#include "console.h"
#include "guest_module.h"
#include "platform/screen.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"
#include "run/animation.h"
#include "run/contact_sheet.h"
#include "run/demo_stick.h"
#include "run/frame_recorder.h"
#include "run/frame_timeline.h"
#include "run/run_analysis.h"
#include "run/run_engine.h"
#include "run/run_progress.h"
#include "runtime/module.h"

namespace fs = std::filesystem;

namespace quern {

namespace {

constexpr std::string_view STICK_DEVICE_ROOT = ROOT_DIR;

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : std::string(separator)) + name;
    }
    return text;
}

// Makes the frames folder; frames of an earlier run there (allowed only with --force, checked
// before) are removed so the folder shows this run alone. Returns how many were removed.
size_t prepareFramesFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) {
        throw Refusal{"--frames " + folder.string() + ": cannot make this folder (" +
                      error.message() + ")"};
    }
    size_t removed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && isFrameFileName(entry.path().filename().string())) {
            removed += fs::remove(entry.path(), error) ? 1 : 0;
        }
    }
    return removed;
}

// ---- the report ---------------------------------------------------------------------------

std::string folderOf(std::string_view stickPath) {
    const size_t slash = stickPath.rfind('/');
    return std::string(slash == std::string_view::npos ? stickPath : stickPath.substr(slash + 1));
}

// The entry that the folder at `stickPath`, as it was just after rename `after`, has in the table
// at the end: later renames move it on, and the folder's settings move with it.
const Profile* finalProfile(const RunOutcome& outcome, const std::vector<RenameCall>& renames,
                            size_t after, std::string stickPath) {
    for (size_t i = after + 1; i < renames.size(); ++i) {
        if (renames[i].result >= 0 &&
            sim::MemoryStick::sameNameIgnoringCase(renames[i].from, stickPath)) {
            stickPath = renames[i].to;
        }
    }
    if (!std::string_view(stickPath).starts_with(STICK_DEVICE_ROOT)) {
        return nullptr;
    }
    const std::string folder = folderOf(stickPath);
    for (const Profile& profile : outcome.profileTable) {
        if (profile.present && sim::MemoryStick::sameNameIgnoringCase(profile.folder, folder)) {
            return &profile;
        }
    }
    return nullptr;
}

// Its name as the console draws it.
std::optional<std::string> finalProfileName(const RunOutcome& outcome,
                                            const std::vector<RenameCall>& renames, size_t after,
                                            std::string stickPath) {
    const Profile* profile = finalProfile(outcome, renames, after, std::move(stickPath));
    return profile ? std::optional(companion::drawnText(profile->name)) : std::nullopt;
}

// The entry a selection's folder has in the table at the end.
const Profile* selectedProfile(const RunOutcome& outcome, const std::vector<RenameCall>& renames,
                               const Selection& selection) {
    size_t before = 0;
    while (before < renames.size() && renames[before].time < selection.shown) {
        ++before;
    }
    // With no rename before, `before - 1` wraps round and every rename counts as later.
    return finalProfile(outcome, renames, before - 1,
                        std::string(STICK_DEVICE_ROOT) + selection.folder);
}

// "entry 1, SAVEDATA_1 ("Moss")": a selection, with the name its folder's settings give.
std::string describeSelection(const RunOutcome& outcome, const std::vector<RenameCall>& renames,
                              const Selection& selection) {
    const Profile* profile = selectedProfile(outcome, renames, selection);
    return "entry " + std::to_string(selection.entry) + ", " + selection.folder +
           (profile ? " (\"" + companion::drawnText(profile->name) + "\")" : std::string());
}

// The frames that matter, captioned: the splash, each opening and step of the overlay with the
// entry selected, and how each overlay closed.
std::vector<SheetCell> sheetCells(const RunAnalysis& analysis, const RunOutcome& outcome,
                                  const FrameTimeline& timeline) {
    std::vector<SheetCell> cells;
    const auto add = [&](uint64_t time, const std::string& event, const Selection* selection) {
        const ShownFrame* frame = timeline.at(time);
        if (frame == nullptr) {
            return;
        }
        SheetCell cell{&frame->picture, {formatTimeColumn(time) + "  " + event}};
        if (selection) {
            const Profile* profile = selectedProfile(outcome, analysis.renames, *selection);
            cell.caption.push_back("entry " + std::to_string(selection->entry) + "  " +
                                   selection->folder + "  " + (profile ? profile->name : ""));
        }
        cells.push_back(std::move(cell));
    };
    if (analysis.splash) {
        add(analysis.splash->firstShown, "splash", nullptr);
    }
    for (const OverlaySession& session : analysis.overlays) {
        for (size_t i = 0; i < session.selections.size(); ++i) {
            add(session.selections[i].shown, i == 0 ? "overlay open" : "step",
                &session.selections[i]);
        }
        const Selection* last = session.selections.empty() ? nullptr : &session.selections.back();
        switch (session.ending) {
            case OverlayEnding::Switched:
                add(session.spell.lastShown, "switch", last);
                break;
            case OverlayEnding::Committed:
                add(session.spell.lastShown, "closed, nothing renamed", last);
                break;
            case OverlayEnding::WorkerEnded:
                add(session.spell.lastShown, "closed, the worker stopped", last);
                break;
            case OverlayEnding::StillOpen:
                break;
        }
    }
    return cells;
}

struct TimelineEntry {
    uint64_t time;
    std::vector<std::string> lines;
};

std::vector<std::string> describeSwitch(const OverlaySession& session, const RunAnalysis& analysis,
                                        const RunOutcome& outcome) {
    std::vector<std::string> lines = {"overlay closed: switch"};
    for (const RenameCall& rename : session.renames) {
        lines.push_back("  rename " + rename.from + " -> " + rename.to + ": " +
                        companion::describeResult(rename.result, "refused"));
    }
    if (session.renames.size() == 2 && session.renames[0].result >= 0 &&
        session.renames[1].result >= 0) {
        const size_t first = session.firstRename;
        const auto chosen =
            finalProfileName(outcome, analysis.renames, first + 1, session.renames[1].to);
        const auto former =
            finalProfileName(outcome, analysis.renames, first, session.renames[0].to);
        std::string line = "  " + folderOf(session.renames[1].from);
        line += chosen ? " (\"" + *chosen + "\")" : std::string();
        line += " is now the active save data; the former one";
        line += former ? " (\"" + *former + "\")" : std::string();
        line += " is stored as " + folderOf(session.renames[0].to);
        lines.push_back(line);
    } else if (session.renames.size() >= 2) {
        lines.push_back("  a rename was refused: see the folders after the run");
    }
    return lines;
}

std::vector<TimelineEntry> buildTimeline(const CheckedRun& run, const RunAnalysis& analysis,
                                         const RunOutcome& outcome) {
    std::vector<TimelineEntry> timeline;
    timeline.push_back({0, {"module_start"}});
    for (const ScriptEvent& event : run.script.events) {
        if (event.time <= run.duration) {
            timeline.push_back({event.time,
                                {"script line " + std::to_string(event.line) + ": " + event.text +
                                 (event.action == ScriptAction::Stop ? "  (module_stop)" : "")}});
        }
    }
    if (analysis.splash) {
        timeline.push_back(
            {analysis.splash->firstShown,
             {"splash on screen until " + formatTimeColumn(analysis.splash->lastShown) + " (" +
              framesDrawn(analysis.splash->frames) + ")"}});
    }
    for (const OverlaySession& session : analysis.overlays) {
        timeline.push_back({session.spell.firstShown, {"overlay open"}});
        for (size_t i = 0; i < session.selections.size(); ++i) {
            const std::string selected =
                describeSelection(outcome, analysis.renames, session.selections[i]) + " selected";
            if (i == 0 && session.selections[i].shown == session.spell.firstShown) {
                timeline.back().lines.front() += ": " + selected;
            } else {
                timeline.push_back({session.selections[i].shown, {"step: " + selected}});
            }
        }
        const std::string frames = " (" + framesDrawn(session.spell.frames) + ")";
        switch (session.ending) {
            case OverlayEnding::Switched:
                timeline.push_back(
                    {session.spell.lastShown, describeSwitch(session, analysis, outcome)});
                timeline.back().lines.front() += frames;
                break;
            case OverlayEnding::Committed:
                timeline.push_back({session.spell.lastShown,
                                    {"overlay closed: the active profile stays, nothing "
                                     "renamed" +
                                     frames}});
                break;
            case OverlayEnding::WorkerEnded:
                timeline.push_back({session.spell.lastShown,
                                    {"overlay closed: the worker stopped, no switch" + frames}});
                break;
            case OverlayEnding::StillOpen:
                timeline.push_back({session.spell.lastShown,
                                    {"overlay still open at the end of the run" + frames}});
                break;
        }
    }
    if (outcome.workerEndedAt) {
        timeline.push_back({*outcome.workerEndedAt, {"the worker ended"}});
    }
    timeline.push_back({run.duration, {"end of the run"}});
    std::stable_sort(
        timeline.begin(), timeline.end(),
        [](const TimelineEntry& a, const TimelineEntry& b) { return a.time < b.time; });
    return timeline;
}

// Padded to `width` columns; a character of UTF-8 takes one column, whatever its bytes.
std::string padded(std::string text, size_t width) {
    const size_t columns = static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    if (columns < width) {
        text.append(width - columns, ' ');
    }
    return text;
}

void printProfileTable(std::ostream& out, const RunOutcome& outcome) {
    int last = -1;
    size_t folderWidth = 0;
    for (int i = 0; i < static_cast<int>(outcome.profileTable.size()); ++i) {
        const Profile& profile = outcome.profileTable[static_cast<size_t>(i)];
        if (profile.present) {
            last = i;
            folderWidth = std::max(folderWidth, std::strlen(profile.folder));
        }
    }
    out << "Profiles listed after the run (the module's profile table):\n";
    if (last < 0) {
        out << "  none: the worker never listed the profiles\n";
        return;
    }
    for (int i = 0; i <= last; ++i) {
        const Profile& profile = outcome.profileTable[static_cast<size_t>(i)];
        out << "  " << padded(std::to_string(i), 4);
        if (!profile.present) {
            out << "(free)\n";
            continue;
        }
        const std::string name = "\"" + companion::drawnText(profile.name) + "\"";
        out << padded(profile.folder, folderWidth + 2)
            << (i == 0 ? padded(name, PROFILE_NAME_SIZE + 2) : name);
        if (i == 0) {
            out << "opens with " << buttonNames(profile.showButtons) << ", switches "
                << (profile.switchOnPress ? "on a second press" : "on release") << ", overlay at ("
                << profile.guiX << ", " << profile.guiY << ")";
        }
        out << "\n";
    }
}

// A picture a run wrote: where, of how many frames, how many bytes.
struct WrittenPicture {
    fs::path file;
    size_t frames = 0;
    size_t bytes = 0;
};

// What a run wrote, for the report.
struct RunFiles {
    std::optional<WrittenPicture> animation;
    std::optional<WrittenPicture> contactSheet;
    std::vector<std::string> pictureErrors;
    const FrameRecorder* frames = nullptr;
    size_t framesRemoved = 0;
    std::optional<fs::path> trace;
    std::optional<std::string> traceError;
};

const char* frameSelectionText(FrameSelection selection) {
    switch (selection) {
        case FrameSelection::Changed:
            return "the first frame and each that differs from the one before";
        case FrameSelection::All:
            return "every frame";
        case FrameSelection::AtTimes:
            return "the frames on screen at the times asked for";
    }
    return "";
}

// What the report and the JSON summary tell of a finished run, worked out once.
struct RunReport {
    RunAnalysis analysis;
    std::vector<TimelineEntry> timeline;
    std::vector<std::string> foldersBefore;
    bool pspAfter = false;  // the stick still has a PSP folder
    std::vector<std::string> foldersAfter;
};

RunReport reportOf(const CheckedRun& run, const RunStick& stick,
                   std::vector<std::string> foldersBefore, const RunOutcome& outcome) {
    RunReport report;
    report.analysis = analyseTrace(outcome.trace, outcome.workerEndedAt.has_value());
    report.timeline = buildTimeline(run, report.analysis, outcome);
    report.foldersBefore = std::move(foldersBefore);
    report.pspAfter = findPspFolder(stick.root()).has_value();
    report.foldersAfter = foldersUnder(stick.root(), stick.order());
    return report;
}

// The faults of a finished run, told on `err`; 1 when there is any.
int reportFaults(std::ostream& err, const RunOutcome& outcome, const RunFiles& files) {
    int status = 0;
    if (files.frames && files.frames->error()) {
        err << "quern run: writing the frames failed: " << *files.frames->error() << "\n";
        status = 1;
    }
    if (files.traceError) {
        err << "quern run: " << *files.traceError << "\n";
        status = 1;
    }
    for (const std::string& error : files.pictureErrors) {
        err << "quern run: " << error << "\n";
        status = 1;
    }
    if (outcome.moduleFault) {
        err << "quern run: " << *outcome.moduleFault << "\n";
        status = 1;
    }
    return status;
}

// The files the run wrote, its time, and the module file's figures when it was profiled.
void printFiles(std::ostream& out, const CheckedRun& run, const RunOutcome& outcome,
                const RunFiles& files) {
    if (files.frames) {
        out << "Frames: " << files.frames->written().size()
            << (files.frames->written().size() == 1 ? " picture" : " pictures") << " in "
            << files.frames->folder().string() << " (" << frameSelectionText(run.frameSelection)
            << ")\n";
        if (files.framesRemoved > 0) {
            out << "        " << files.framesRemoved
                << " frame pictures of an earlier run there were replaced (--force)\n";
        }
    } else {
        out << "Frames: none written (--frames DIR writes them as PNG pictures)\n";
    }
    if (files.trace && !files.traceError) {
        out << "Trace: " << outcome.trace.size() << " system calls in " << files.trace->string()
            << "\n";
    }
    if (files.animation) {
        out << "Animation: " << files.animation->file.string() << ", " << files.animation->frames
            << " pictures, each held as long as it was on screen, " << files.animation->bytes / 1024
            << " KiB (animated WebP)\n";
    }
    if (files.contactSheet) {
        out << "Contact sheet: " << files.contactSheet->file.string() << ", "
            << files.contactSheet->frames << " frames with captions\n";
    }
    out << "Time: " << formatTime(outcome.virtualTime) << " of virtual time in "
        << realTimeText(outcome.virtualTime, outcome.realSeconds) << "\n";
    if (outcome.figures) {
        out << "\n";
        printModuleFileFigures(out, *outcome.figures);
    }
}

void printReport(std::ostream& out, const CheckedRun& run, const RunReport& report,
                 const RunOutcome& outcome, const RunFiles& files) {
    out << "\nFolders under PSP/ before the run: " << joined(report.foldersBefore, "  ") << "\n\n";
    out << "What happened (virtual time):\n";
    for (const TimelineEntry& entry : report.timeline) {
        std::string time = formatTimeColumn(entry.time);
        for (size_t i = 0; i < entry.lines.size(); ++i) {
            const std::string column = i == 0 ? time : "";
            out << std::string(12 - std::min<size_t>(12, column.size()), ' ') << column << "  "
                << entry.lines[i] << "\n";
        }
    }
    out << "\n";
    printProfileTable(out, outcome);
    out << "\nFolders under PSP/ after the run: "
        << (report.pspAfter ? joined(report.foldersAfter, "  ") : "(no PSP folder)") << "\n\n";
    printFiles(out, run, outcome, files);
}

// The run as JSON: what happened, the profile table in the shape of `quern list --json`, the
// folders and the files.
nlohmann::json summaryJson(const RunStick& stick, const RunReport& report,
                           const RunOutcome& outcome, const RunFiles& files) {
    nlohmann::json events = nlohmann::json::array();
    for (const TimelineEntry& entry : report.timeline) {
        std::string text;
        for (const std::string& line : entry.lines) {
            text += (text.empty() ? "" : "\n") + line.substr(line.find_first_not_of(' '));
        }
        events.push_back({{"time", static_cast<double>(entry.time) / 1e6}, {"event", text}});
    }
    nlohmann::json profiles = nlohmann::json::array();
    for (size_t i = 0; i < outcome.profileTable.size(); ++i) {
        if (outcome.profileTable[i].present) {
            profiles.push_back(
                companion::profileJson(static_cast<int>(i), outcome.profileTable[i]));
        }
    }
    nlohmann::json switches = nlohmann::json::array();
    for (const OverlaySession& session : report.analysis.overlays) {
        if (session.ending == OverlayEnding::Switched) {
            nlohmann::json renames = nlohmann::json::array();
            for (const RenameCall& rename : session.renames) {
                renames.push_back(
                    {{"from", rename.from},
                     {"to", rename.to},
                     {"result", companion::describeResult(rename.result, "refused")}});
            }
            switches.push_back({{"time", static_cast<double>(session.spell.lastShown) / 1e6},
                                {"renames", renames}});
        }
    }
    nlohmann::json summary = {
        {"stick", stick.root().string()},
        {"demo", stick.isDemo()},
        {"listingOrder",
         stick.order() == sim::MemoryStick::ListingOrder::AsStored ? "asStored" : "byName"},
        {"virtualSeconds", static_cast<double>(outcome.virtualTime) / 1e6},
        {"realSeconds", outcome.realSeconds},
        {"interrupted", outcome.stopped},
        {"events", events},
        {"switches", switches},
        {"profiles", profiles},
        {"foldersBefore", report.foldersBefore},
        {"foldersAfter", report.foldersAfter},
    };
    if (files.frames) {
        summary["frames"] = {{"folder", files.frames->folder().string()},
                             {"count", files.frames->written().size()}};
    }
    if (files.trace && !files.traceError) {
        summary["trace"] = {{"file", files.trace->string()}, {"calls", outcome.trace.size()}};
    }
    if (files.animation) {
        summary["animation"] = {{"file", files.animation->file.string()},
                                {"frames", files.animation->frames},
                                {"bytes", files.animation->bytes}};
    }
    if (files.contactSheet) {
        summary["contactSheet"] = {{"file", files.contactSheet->file.string()},
                                   {"frames", files.contactSheet->frames}};
    }
    return summary;
}

}  // namespace

std::string realTimeText(uint64_t virtualMicroseconds, double realSeconds) {
    char text[96];
    const double ratio =
        realSeconds > 0 ? static_cast<double>(virtualMicroseconds) / 1e6 / realSeconds : 0.0;
    std::snprintf(text, sizeof text, "%.2f s of real time (%.*fx real time)", realSeconds,
                  ratio >= 10  ? 0
                  : ratio >= 1 ? 1
                               : 2,
                  ratio);
    return text;
}

std::string framesDrawn(uint64_t frames) {
    return std::to_string(frames) + (frames == 1 ? " frame drawn" : " frames drawn");
}

namespace {

// The animation and the contact sheet, by the one rule of output files.
void writePictures(const RunOptions& options, const RunOutcome& outcome,
                   const RunAnalysis& analysis, const FrameTimeline& timeline, RunFiles& files) {
    std::ostringstream unused;
    if (options.animation) {
        try {
            const std::vector<uint8_t> bytes =
                encodeAnimation(timeline.frames(), outcome.virtualTime, options.scale);
            writeOutput(*options.animation, bytes, options.force, unused);
            files.animation = {*options.animation, timeline.frames().size(), bytes.size()};
        } catch (const std::exception& failure) {
            files.pictureErrors.push_back("writing the animation failed: " +
                                          std::string(failure.what()));
        }
    }
    if (options.contactSheet) {
        try {
            const std::vector<SheetCell> cells = sheetCells(analysis, outcome, timeline);
            const Image sheet = contactSheet(cells, options.scale);
            writeOutput(*options.contactSheet, encodePng(sheet.pixels, sheet.width, sheet.height),
                        options.force, unused);
            files.contactSheet = {*options.contactSheet, cells.size(), 0};
        } catch (const std::exception& failure) {
            files.pictureErrors.push_back("writing the contact sheet failed: " +
                                          std::string(failure.what()));
        }
    }
}

}  // namespace

namespace {

// What the run will be, told before it starts.
void printPlan(std::ostream& text, const RunOptions& options, const CheckedRun& run,
               const RunStick& stick) {
    text << "quern run\n";
    text << "  Memory Stick  " << stick.root().string();
    if (stick.isDemo()) {
        text << (options.keepDemoStick
                     ? "  (the built-in demo, kept)"
                     : "  (the built-in demo, removed at the end; --keep-demo-stick keeps it)");
    }
    text << "\n  Module        "
         << (options.module
                 ? options.module->string() + " on the emulated console CPU (MIPS32, little-endian)"
                 : std::string("the module compiled into this program for the PC"))
         << "\n  Script        " << run.scriptName << "\n";
    text << "  Game picture  " << run.gamePictureName << "\n";
    text << "  Run           " << formatTime(run.duration) << " of virtual time\n";
    text << "  Listing order "
         << (stick.order() == sim::MemoryStick::ListingOrder::AsStored
                 ? "as the stick stores its folders, the order the console and `quern list` use"
                 : "by name, the order the demo stick's folders are made in")
         << "\n";
    const size_t unplayed = static_cast<size_t>(
        std::count_if(run.script.events.begin(), run.script.events.end(),
                      [&](const ScriptEvent& e) { return e.time > run.duration; }));
    if (unplayed > 0) {
        text << "  Note          " << unplayed
             << " script line(s) come after the end of the run and are not played\n";
    }
    text << std::flush;
}

RunSetup setupOf(const RunOptions& options, const CheckedRun& run, const RunStick& stick,
                 const StopOnSignals& stopOnSignals) {
    RunSetup setup;
    setup.stickRoot = stick.root();
    setup.script = run.script;
    setup.duration = run.duration;
    setup.gamePicture = run.gamePicture.pixels;
    setup.moduleFile = options.module;
    setup.profile = options.profile;
    setup.order = stick.order();
    setup.pixelFormat = run.pixelFormat;
    setup.bufferWidth = run.bufferWidth;
    setup.stop = &stopOnSignals.requested();
    return setup;
}

// Exit status 130, with what was kept of the run.
int reportInterrupted(std::ostream& err, const RunOptions& options, const RunOutcome& outcome,
                      const RunFiles& files, bool demoRemoved) {
    err << "quern run: interrupted at " << formatTime(outcome.virtualTime) << " of virtual time; "
        << (files.frames
                ? std::to_string(files.frames->written().size()) + " whole frame pictures written, "
                : std::string())
        << (options.trace ? "no trace written, " : "")
        << (demoRemoved ? "the demo stick removed" : "the stick as the module left it") << "\n";
    return 130;
}

// The call trace, written whole by the one rule of output files once the run has ended.
void writeTrace(const RunOptions& options, const std::string& bytes, RunFiles& files) {
    files.trace = options.trace;
    try {
        if (const fs::path folder = options.trace->parent_path(); !folder.empty()) {
            fs::create_directories(folder);
        }
        writeFileSafely(*options.trace,
                        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                        options.force);
    } catch (const std::exception& failure) {
        files.traceError = std::string("writing the trace failed: ") + failure.what();
    }
}

}  // namespace

int runCommand(const RunOptions& options, std::ostream& out, std::ostream& err) {
    const StopOnSignals stopOnSignals;
    CheckedRun run;
    RunFiles files;
    try {
        run = checkOptions(options);
        // Only now that everything else is known to be usable is anything made on disk.
        if (options.frames) {
            files.framesRemoved = prepareFramesFolder(*options.frames);
        }
    } catch (const Refusal& refusal) {
        err << refusal.message << "\nquern run: nothing was run\n";
        return 1;
    }

    RunStick stick(run.stickRoot);
    if (options.keepDemoStick) {
        stick.keepDemo();
    }
    std::ostringstream ignored;
    printPlan(options.json ? ignored : out, options, run, stick);
    std::vector<std::string> before;
    if (findPspFolder(stick.root())) {
        before = foldersUnder(stick.root(), stick.order());
    }

    RunSetup setup = setupOf(options, run, stick, stopOnSignals);
    std::optional<FrameRecorder> recorder;
    if (options.frames) {
        recorder.emplace(*options.frames, run.frameSelection, run.frameTimes);
        recorder->setScale(options.scale);
        files.frames = setup.frames = &*recorder;
    }
    FrameTimeline timeline;
    if (options.animation || options.contactSheet) {
        setup.timeline = &timeline;
    }
    std::ostringstream traceText;
    if (options.trace) {
        setup.traceOut = &traceText;
    }
    std::optional<Progress> progress;
    if (options.showProgress) {
        progress.emplace(err, run.duration, files.frames);
        setup.progress = [&progress](uint64_t now) { (*progress)(now); };
    }
    const RunOutcome outcome = runModule(setup);
    progress.reset();
    if (!outcome.moduleLoaded) {
        err << "quern run: " << outcome.loadError.value_or("the module cannot be loaded")
            << "\nquern run: nothing was run\n";
        return 1;
    }
    if (outcome.stopped) {
        return reportInterrupted(err, options, outcome, files,
                                 stick.isDemo() && !options.keepDemoStick);
    }
    if (options.trace) {
        writeTrace(options, traceText.str(), files);
    }
    const RunReport report = reportOf(run, stick, std::move(before), outcome);
    writePictures(options, outcome, report.analysis, timeline, files);
    if (options.json) {
        out << companion::jsonText(summaryJson(stick, report, outcome, files)) << "\n";
    } else {
        printReport(out, run, report, outcome, files);
    }
    return reportFaults(err, outcome, files);
}

}  // namespace quern
