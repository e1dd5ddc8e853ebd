/*
 * Turns a run into what people read. reportOf analyses the run's trace and gathers the timeline
 * and the folders on the stick into a RunReport. printPlan tells what will run before it starts;
 * afterwards printReport, or summaryJson with --json, tells what happened and which files were
 * written. reportFaults and reportInterrupted tell what went wrong on the error stream and give
 * the exit status. All of them read the RunOutcome of the run and the RunFiles filled in while
 * writing outputs.
 */
#include "run/run_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "common/button_names.h"
#include "companion/drawn_text.h"
#include "companion/stick_profiles.h"
#include "companion/system_errors.h"
#include "profiles/profile_table.h"
#include "run/module_file_figures.h"

namespace quern {

namespace {

// The separator goes only between names; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : std::string(separator)) + name;
    }
    return text;
}

// Padded to `width` columns; a character of UTF-8 takes one column, whatever its bytes.
std::string padded(std::string text, size_t width) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts
    // as one column. Text already wider than `width` is left as it is, not cut.
    const size_t columns = static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    if (columns < width) {
        text.append(width - columns, ' ');
    }
    return text;
}

void printProfileTable(std::ostream& out, const RunOutcome& outcome) {
    // The first pass finds the last present entry and the widest folder among present entries.
    // Slots after the last present one are not printed; free slots before it show as "(free)".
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
    // Reached both for an empty table and for one with no present entry.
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
        // Only entry 0 gets settings after its name, so only its name is padded, to
        // PROFILE_NAME_SIZE plus the quotes, to line those settings up.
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

// "0.22 s", "25.3 s"
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

const char* frameSelectionText(FrameSelection selection) {
    switch (selection) {
        case FrameSelection::Changed:
            return "the first frame and each that differs from the one before";
        case FrameSelection::All:
            return "every frame";
        case FrameSelection::AtTimes:
            return "the frames on screen at the times asked for";
    }
    // Reached only for a value outside the three cases.
    return "";
}

// The files the run wrote, its time, and the module file's figures when it was profiled.
void printFiles(std::ostream& out, const CheckedRun& run, const RunOutcome& outcome,
                const RunFiles& files, double commandSeconds) {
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
    // A trace that failed is left out here; its error is told by reportFaults.
    if (files.trace && !files.traceError) {
        out << "Trace: " << outcome.trace.size() << " system calls "
            << (*files.trace == "-" ? std::string("on the standard output")
                                    : "in " + files.trace->string())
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
        << realTimeText(outcome.virtualTime, outcome.realSeconds) << "; the whole command took "
        << secondsText(commandSeconds) << "\n";
    if (outcome.figures) {
        out << "\n";
        printModuleFileFigures(out, *outcome.figures);
    }
}

// Each entry of the timeline as one event, its lines joined.
nlohmann::json eventsJson(const RunReport& report) {
    nlohmann::json events = nlohmann::json::array();
    for (const TimelineEntry& entry : report.timeline) {
        std::string text;
        for (const std::string& line : entry.lines) {
            // Each line's leading indent is dropped before the lines are joined with newlines.
            text += (text.empty() ? "" : "\n") + line.substr(line.find_first_not_of(' '));
        }
        // Microseconds become seconds, so 2'500'000 becomes 2.5.
        events.push_back({{"time", static_cast<double>(entry.time) / 1e6}, {"event", text}});
    }
    return events;
}

// The present entries of the profile table, in the shape of `quern list --json`.
nlohmann::json profilesJson(const RunOutcome& outcome) {
    nlohmann::json profiles = nlohmann::json::array();
    // A profile keeps its table index as its number, so free slots show as numbers that are
    // missing.
    for (size_t i = 0; i < outcome.profileTable.size(); ++i) {
        if (outcome.profileTable[i].present) {
            profiles.push_back(
                companion::profileJson(static_cast<int>(i), outcome.profileTable[i]));
        }
    }
    return profiles;
}

nlohmann::json switchesJson(const RunReport& report) {
    nlohmann::json switches = nlohmann::json::array();
    for (const OverlaySession& session : report.analysis.overlays) {
        // Only overlay sessions that ended in a switch are listed; each is timed at the last
        // moment its overlay was shown.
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
    return switches;
}

// The files the run wrote, each under its own key.
void addFilesJson(nlohmann::json& summary, const RunOutcome& outcome, const RunFiles& files) {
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
}

}  // namespace

// The trace is analysed knowing whether the worker ended. The folders after the run are read from
// the stick now, in the stick's listing order, to set against the list taken before.
RunReport reportOf(const CheckedRun& run, const RunStick& stick,
                   std::vector<std::string> foldersBefore, const RunOutcome& outcome) {
    RunReport report;
    report.analysis = analyseTrace(outcome.trace, outcome.workerEndedAt.has_value());
    report.timeline = buildTimeline(run, report.analysis, outcome);
    report.foldersBefore = std::move(foldersBefore);
    // Kept apart from the folder list, so that printReport can tell a missing PSP folder from an
    // empty one.
    report.pspAfter = findPspFolder(stick.root()).has_value();
    report.foldersAfter = foldersUnder(stick.root(), stick.order());
    return report;
}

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
    // Counts script lines timed after the end of the run; a line at exactly the run's length is
    // not counted.
    const size_t unplayed = static_cast<size_t>(
        std::count_if(run.script.events.begin(), run.script.events.end(),
                      [&](const ScriptEvent& e) { return e.time > run.duration; }));
    if (unplayed > 0) {
        text << "  Note          " << unplayed
             << " script line(s) come after the end of the run and are not played\n";
    }
    // Flushed so the plan is shown before the run begins.
    text << std::flush;
}

void printReport(std::ostream& out, const CheckedRun& run, const RunReport& report,
                 const RunOutcome& outcome, const RunFiles& files) {
    out << "\nFolders under PSP/ before the run: " << joined(report.foldersBefore, "  ") << "\n\n";
    out << "What happened (virtual time):\n";
    for (const TimelineEntry& entry : report.timeline) {
        // Times are right-aligned in 12 columns, and only an entry's first line carries its time.
        // Later lines get 12 spaces so they line up under the first. A time wider than 12 is
        // printed whole.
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
    printFiles(out, run, outcome, files, report.commandSeconds);
}

// The run as JSON: what happened, the profile table in the shape of `quern list --json`, the
// folders and the files.
nlohmann::json summaryJson(const RunStick& stick, const RunReport& report,
                           const RunOutcome& outcome, const RunFiles& files) {
    // Times given in microseconds are turned into seconds.
    nlohmann::json summary = {
        {"stick", stick.root().string()},
        {"demo", stick.isDemo()},
        {"listingOrder",
         stick.order() == sim::MemoryStick::ListingOrder::AsStored ? "asStored" : "byName"},
        {"virtualSeconds", static_cast<double>(outcome.virtualTime) / 1e6},
        {"realSeconds", outcome.realSeconds},
        {"commandSeconds", report.commandSeconds},
        {"interrupted", outcome.stopped},
        {"events", eventsJson(report)},
        {"switches", switchesJson(report)},
        {"profiles", profilesJson(outcome)},
        {"foldersBefore", report.foldersBefore},
        {"foldersAfter", report.foldersAfter},
    };
    // A file's key is present only when that file was written; a failed trace is left out.
    addFilesJson(summary, outcome, files);
    return summary;
}

// The faults of a finished run, told on `err`; 1 when there is any.
int reportFaults(std::ostream& err, const RunOutcome& outcome, const RunFiles& files) {
    // Every fault is told, not only the first; the status is 1 as soon as any is found.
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

// Exit status 130, with what was kept of the run.
int reportInterrupted(std::ostream& err, const RunOptions& options, const CheckedRun& run,
                      const RunOutcome& outcome, const RunFiles& files, bool demoRemoved) {
    // outcome.stopped tells an interruption during the run apart from one while the files were
    // being written afterwards.
    err << "quern run: interrupted "
        << (outcome.stopped ? "at " + formatTime(outcome.virtualTime) + " of the run's " +
                                  formatTime(run.duration) + " of virtual time"
                            : std::string("after the run, while its files were written"))
        << "; the files asked for:\n";
    if (files.frames) {
        const std::vector<std::filesystem::path>& written = files.frames->written();
        // The frames are told as incomplete when the run stopped or the recorder says so. The last
        // whole picture is then named, to show where they end.
        const bool incomplete = outcome.stopped || files.frames->incomplete();
        err << "  --frames " << files.frames->folder().string() << ": "
            << (incomplete ? "incomplete, " : "all ") << grouped(written.size())
            << " whole pictures";
        if (incomplete && !written.empty()) {
            err << ", the last " << written.back().filename().string();
        }
        err << "\n";
    }
    // Tells only the options that were given; each is "written" or "not written".
    const auto told = [&err](const char* option, const std::optional<std::filesystem::path>& file,
                             bool whole) {
        if (file) {
            err << "  " << option << " " << file->string() << ": "
                << (whole ? "written" : "not written") << "\n";
        }
    };
    told("--trace", options.trace, files.trace && !files.traceError);
    told("--animation", options.animation, files.animation.has_value());
    told("--contact-sheet", options.contactSheet, files.contactSheet.has_value());
    err << "  "
        << (demoRemoved ? "the demo stick was removed" : "the stick is as the module left it")
        << "\n";
    return 130;
}

// The ratio is virtual seconds per real second. It shows no decimals from 10 up, one from 1 up and
// two below 1. For example, 26 s of virtual time in 2 s gives "13x", and in 20 s gives "1.3x".
// With zero real seconds the ratio is 0 and prints "0.00x".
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

}  // namespace quern
