/*
 * Turns a run's analysis into the report's timeline and the contact sheet's captioned frames.
 * buildTimeline collects the start, the script lines, the splash, each overlay session and the
 * worker's end, then sorts them by time. sheetCells picks the frames shown at those same moments
 * from the FrameTimeline. Both name a selected entry by the profile its folder holds in the final
 * table: finalProfile replays the successful renames that came after the selection, so a folder
 * renamed later is still matched to its settings.
 */
#include "run/run_timeline.h"

#include <algorithm>
#include <string_view>

#include "companion/drawn_text.h"
#include "companion/system_errors.h"
#include "memory_stick.h"
#include "profiles/paths.h"

namespace quern {

namespace {

// Only a path under this root can be matched to a profile folder, by its last component.
constexpr std::string_view STICK_DEVICE_ROOT = ROOT_DIR;

// "x/y/SAVEDATA_1" gives "SAVEDATA_1"; a path with no slash is returned whole.
std::string folderOf(std::string_view stickPath) {
    const size_t slash = stickPath.rfind('/');
    return std::string(slash == std::string_view::npos ? stickPath : stickPath.substr(slash + 1));
}

// The entry that the folder at `stickPath`, as it was just after rename `after`, has in the table
// at the end: later renames move it on, and the folder's settings move with it.
const Profile* finalProfile(const RunOutcome& outcome, const std::vector<RenameCall>& renames,
                            size_t after, std::string stickPath) {
    // Only renames that succeeded (result not negative) move the folder. Each is matched, ignoring
    // case, against where the folder is at that point, so A -> B followed by B -> C ends at C.
    for (size_t i = after + 1; i < renames.size(); ++i) {
        if (renames[i].result >= 0 &&
            sim::MemoryStick::sameNameIgnoringCase(renames[i].from, stickPath)) {
            stickPath = renames[i].to;
        }
    }
    // A folder that has been renamed out of the root has no entry in the table.
    if (!std::string_view(stickPath).starts_with(STICK_DEVICE_ROOT)) {
        return nullptr;
    }
    const std::string folder = folderOf(stickPath);
    // The first present entry with a matching folder wins; absent entries are skipped.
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
    // This counts the renames that came before the frame the selection was shown on, relying on
    // analysis.renames being in trace order. Rename `before - 1` is then the last one already
    // done, so only renames from `before` on are replayed.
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

// Lists each rename with its result. A summary line is added only when there are exactly two
// renames and both succeeded.
std::vector<std::string> describeSwitch(const OverlaySession& session, const RunAnalysis& analysis,
                                        const RunOutcome& outcome) {
    std::vector<std::string> lines = {"overlay closed: switch"};
    for (const RenameCall& rename : session.renames) {
        lines.push_back("  rename " + rename.from + " -> " + rename.to + ": " +
                        companion::describeResult(rename.result, "refused"));
    }
    if (session.renames.size() == 2 && session.renames[0].result >= 0 &&
        session.renames[1].result >= 0) {
        // firstRename is the index in analysis.renames of this session's first rename. With
        // firstRename 3, the former folder is replayed from rename 4 and the chosen one from
        // rename 5, after both of this switch's renames.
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

}  // namespace

// The frames that matter, captioned: the splash, each opening and step of the overlay with the
// entry selected, and how each overlay closed.
std::vector<SheetCell> sheetCells(const RunAnalysis& analysis, const RunOutcome& outcome,
                                  const FrameTimeline& timeline) {
    std::vector<SheetCell> cells;
    const auto add = [&](uint64_t time, const std::string& event, const Selection* selection) {
        // A moment with no frame in the timeline gets no cell, so the sheet can have fewer cells
        // than there are events.
        const ShownFrame* frame = timeline.at(time);
        if (frame == nullptr) {
            return;
        }
        SheetCell cell{&frame->picture, {formatTimeColumn(time) + "  " + event}};
        if (selection) {
            // Unlike the text timeline, this uses the stored name without drawnText. It is left
            // empty when the folder has no entry.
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
        // The closing cell is captioned with the last entry selected, or with none when the
        // session showed no selection.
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
            // A session still open gets no closing cell, although the timeline gives it a line.
            case OverlayEnding::StillOpen:
                break;
        }
    }
    return cells;
}

namespace {

// An opening of the overlay, each step with the entry selected, and how it closed.
void addOverlaySession(std::vector<TimelineEntry>& timeline, const OverlaySession& session,
                       const RunAnalysis& analysis, const RunOutcome& outcome) {
    timeline.push_back({session.spell.firstShown, {"overlay open"}});
    for (size_t i = 0; i < session.selections.size(); ++i) {
        const std::string selected =
            describeSelection(outcome, analysis.renames, session.selections[i]) + " selected";
        // A first selection shown on the same frame as the opening is folded into the open line
        // instead of becoming a separate step.
        if (i == 0 && session.selections[i].shown == session.spell.firstShown) {
            timeline.back().lines.front() += ": " + selected;
        } else {
            timeline.push_back({session.selections[i].shown, {"step: " + selected}});
        }
    }
    // The frame count is appended to the first line of the closing entry; for a switch, that is
    // the "overlay closed: switch" heading.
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
            timeline.push_back(
                {session.spell.lastShown, {"overlay still open at the end of the run" + frames}});
            break;
    }
}

}  // namespace

std::vector<TimelineEntry> buildTimeline(const CheckedRun& run, const RunAnalysis& analysis,
                                         const RunOutcome& outcome) {
    std::vector<TimelineEntry> timeline;
    timeline.push_back({0, {"module_start"}});
    for (const ScriptEvent& event : run.script.events) {
        // Script events after the run's duration are left out; an event exactly at the end is
        // kept.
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
        addOverlaySession(timeline, session, analysis, outcome);
    }
    if (outcome.workerEndedAt) {
        timeline.push_back({*outcome.workerEndedAt, {"the worker ended"}});
    }
    // Because the sort is stable, entries with equal times keep their push order. So module_start
    // stays first at time 0, this entry stays after any event at the end, and an overlay's opening
    // stays ahead of a step shown on the same frame.
    timeline.push_back({run.duration, {"end of the run"}});
    std::stable_sort(
        timeline.begin(), timeline.end(),
        [](const TimelineEntry& a, const TimelineEntry& b) { return a.time < b.time; });
    return timeline;
}

std::string framesDrawn(uint64_t frames) {
    // Only exactly 1 takes the singular; 0 reads "0 frames drawn".
    return std::to_string(frames) + (frames == 1 ? " frame drawn" : " frames drawn");
}

}  // namespace quern
