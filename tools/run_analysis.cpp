/*
 * Reads a run's call trace to find the splash, each opening of the overlay and the renames.
 * findSpells splits the records into spells of vblank waits. A thread delay closes any spell, and
 * the first controller read also closes the splash. analyseTrace makes each spell either the
 * splash or an OverlaySession, judging how the session ended from the records after its last wait.
 * Rename paths come from the JSON arguments through firstTwoStrings and readString, which parse
 * only a compact array of strings.
 */
#include "run_analysis.h"

#include <charconv>

#include "display.h"

namespace quern {

namespace {

using sim::Call;
using sim::TraceRecord;

// Reads one JSON string starting at `at` (its opening quote); moves `at` past it.
std::optional<std::string> readString(std::string_view json, size_t& at) {
    if (at >= json.size() || json[at] != '"') {
        return std::nullopt;
    }
    std::string text;
    for (++at; at < json.size(); ++at) {
        const char c = json[at];
        if (c == '"') {
            ++at;
            return text;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++at >= json.size()) {
            return std::nullopt;
        }
        if (json[at] == 'u') {
            // The trace escapes single bytes as \u00XX.
            if (at + 4 >= json.size()) {
                return std::nullopt;
            }
            unsigned value = 0;
            const char* digits = json.data() + at + 1;
            if (std::from_chars(digits, digits + 4, value, 16).ptr != digits + 4) {
                return std::nullopt;
            }
            text += static_cast<char>(value);
            at += 4;
        } else {
            // Any other escape keeps the character after the backslash, so an escaped quote or
            // backslash comes out as itself.
            text += json[at];
        }
    }
    return std::nullopt;
}

struct Spell {
    size_t firstWait;
    size_t lastWait;
    size_t end;  // index of the record that closed it, or the number of records
    uint64_t waits;
    bool splash;
};

std::vector<Spell> findSpells(std::span<const TraceRecord> records) {
    std::vector<Spell> spells;
    std::optional<Spell> open;
    bool sampled = false;
    auto close = [&](size_t at) {
        if (open) {
            open->end = at;
            spells.push_back(*open);
            open.reset();
        }
    };
    for (size_t i = 0; i < records.size(); ++i) {
        switch (records[i].call) {
            case Call::DisplayWaitVblankStart:
                if (!open) {
                    // A spell is the splash when no controller read came before its first wait.
                    open = Spell{i, i, 0, 0, !sampled};
                }
                open->lastWait = i;
                ++open->waits;
                break;
            case Call::CtrlPeekBufferPositive:
                sampled = true;
                // Spells other than the splash run on through controller reads until a thread
                // delay or the end of the trace.
                if (open && open->splash) {
                    close(i);
                }
                break;
            case Call::DelayThread:
                close(i);
                break;
            default:
                break;
        }
    }
    // A spell still open at the end has `end` equal to the record count; analyseTrace reads that
    // as not closed.
    close(records.size());
    return spells;
}

RenameCall renameOf(const TraceRecord& record) {
    RenameCall rename{record.time, "", "", record.result};
    if (const auto paths = firstTwoStrings(record.arguments())) {
        rename.from = paths->first;
        rename.to = paths->second;
    }
    return rename;
}

}  // namespace

uint64_t shownAt(uint64_t waitCallTime) {
    return sim::Display::vblankTime(sim::Display::vblankAfter(waitCallTime));
}

std::optional<std::pair<std::string, std::string>> firstTwoStrings(std::string_view json) {
    size_t at = 0;
    // Accepts `["a","b"` with nothing between the items; anything after the second string is
    // ignored.
    if (json.empty() || json[at++] != '[') {
        return std::nullopt;
    }
    auto first = readString(json, at);
    if (!first || at >= json.size() || json[at++] != ',') {
        return std::nullopt;
    }
    auto second = readString(json, at);
    if (!second) {
        return std::nullopt;
    }
    return std::pair{std::move(*first), std::move(*second)};
}

RunAnalysis analyseTrace(std::span<const TraceRecord> records, bool workerEnded) {
    RunAnalysis analysis;
    for (const TraceRecord& record : records) {
        if (record.call == Call::IoRename) {
            analysis.renames.push_back(renameOf(record));
        }
    }
    // `counted` advances once over the whole trace, so renamesBefore is the number of renames up
    // to each spell's last wait. That number is the index of the session's first rename.
    size_t counted = 0;  // records whose renames have been counted
    size_t renamesBefore = 0;
    for (const Spell& spell : findSpells(records)) {
        const DrawingSpell drawn{shownAt(records[spell.firstWait].time),
                                 shownAt(records[spell.lastWait].time), spell.waits};
        if (spell.splash) {
            if (!analysis.splash) {
                analysis.splash = drawn;
            }
            continue;
        }
        for (; counted <= spell.lastWait; ++counted) {
            renamesBefore += records[counted].call == Call::IoRename;
        }
        OverlaySession session{drawn, OverlayEnding::StillOpen, {}, renamesBefore};
        bool listed = false;
        for (size_t i = spell.lastWait + 1; i < spell.end; ++i) {
            if (records[i].call == Call::IoRename) {
                session.renames.push_back(renameOf(records[i]));
            } else if (records[i].call == Call::IoDopen) {
                listed = true;
            }
        }
        // Renames mean a switch. A directory listing, or a spell closed by a delay, means the
        // overlay closed with no switch. An unclosed spell is then told apart only by whether the
        // worker ended.
        if (!session.renames.empty()) {
            session.ending = OverlayEnding::Switched;
        } else if (listed || spell.end < records.size()) {
            session.ending = OverlayEnding::Committed;
        } else {
            session.ending = workerEnded ? OverlayEnding::WorkerEnded : OverlayEnding::StillOpen;
        }
        analysis.overlays.push_back(std::move(session));
    }
    return analysis;
}

}  // namespace quern
