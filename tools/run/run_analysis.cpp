#include "run/run_analysis.h"

#include <algorithm>

#include "display.h"
#include "profiles/paths.h"

namespace quern {

namespace {

using sim::Call;
using sim::TraceRecord;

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
                    open = Spell{i, i, 0, 0, !sampled};
                }
                open->lastWait = i;
                ++open->waits;
                break;
            case Call::CtrlPeekBufferPositive:
                sampled = true;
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
    close(records.size());
    return spells;
}

// A text argument of a call, such as a path; empty for an argument of any other kind.
std::string textArgument(const TraceRecord& record, size_t index) {
    const bool text =
        index < record.values.size() && record.values[index].kind == sim::TraceValue::Kind::Text;
    return text ? record.values[index].text : std::string();
}

// The folder of a save-data file path "ms0:/PSP/<folder>/XELQ20110315/<file>", when `path` is
// one with that file name.
std::optional<std::string> folderOfFile(const TraceRecord& record, std::string_view file) {
    const std::string path = textArgument(record, 0);
    const std::string_view root = ROOT_DIR;
    const std::string tail = "/" SETTINGS_DIR "/" + std::string(file);
    if (!path.starts_with(root) || !path.ends_with(tail) ||
        path.size() <= root.size() + tail.size()) {
        return std::nullopt;
    }
    return path.substr(root.size(), path.size() - root.size() - tail.size());
}

// The selection that makes the module read exactly the pictures of `read` (table indexes): the
// present ones of selection - 1 to selection + 1. Where two selections would (a table of two),
// the one that is not `previous`.
std::optional<int> selectionOf(const std::vector<int>& read, size_t tableSize,
                               std::optional<int> previous) {
    std::optional<int> found;
    for (const int candidate : read) {
        std::vector<int> expected;
        for (int i = candidate - 1; i <= candidate + 1; ++i) {
            if (i >= 0 && static_cast<size_t>(i) < tableSize) {
                expected.push_back(i);
            }
        }
        if (expected == read && (!found || *found == previous)) {
            found = candidate;
        }
    }
    return found;
}

// The selections of the overlay drawn in records [from, to]: each burst of picture reads ends at
// the next vertical-blank wait, whose frame shows it. `table` is the listing in force.
std::vector<Selection> selectionsIn(std::span<const TraceRecord> records, size_t from, size_t to,
                                    const std::vector<std::string>& table) {
    std::vector<Selection> selections;
    std::vector<int> read;
    std::optional<int> previous;
    for (size_t i = from; i <= to && i < records.size(); ++i) {
        if (records[i].call == Call::IoOpen) {
            if (const auto folder = folderOfFile(records[i], "profile.bmp")) {
                const auto at = std::find(table.begin(), table.end(), *folder);
                if (at != table.end()) {
                    read.push_back(static_cast<int>(at - table.begin()));
                }
            }
        } else if (records[i].call == Call::DisplayWaitVblankStart && !read.empty()) {
            if (const auto entry = selectionOf(read, table.size(), previous)) {
                selections.push_back(
                    {shownAt(records[i].time), *entry, table[static_cast<size_t>(*entry)]});
                previous = entry;
            }
            read.clear();
        }
    }
    return selections;
}

RenameCall renameOf(const TraceRecord& record) {
    return {record.time, textArgument(record, 0), textArgument(record, 1), record.result};
}

}  // namespace

uint64_t shownAt(uint64_t waitCallTime) {
    return sim::Display::vblankTime(sim::Display::vblankAfter(waitCallTime));
}

namespace {

// The listing in force at each record: a scan loads SAVEDATA's settings first, then each listed
// folder's in table order. `at[i]` is the index in `tables` of the listing record i sees.
struct Listings {
    std::vector<std::vector<std::string>> tables;
    std::vector<size_t> at;
};

Listings listingsOf(std::span<const TraceRecord> records) {
    Listings listings;
    listings.at.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].call == Call::IoOpen) {
            if (const auto folder = folderOfFile(records[i], "profile.infos")) {
                if (*folder == "SAVEDATA" || listings.tables.empty()) {
                    listings.tables.emplace_back();
                }
                listings.tables.back().push_back(*folder);
            }
        }
        listings.at[i] = listings.tables.empty() ? 0 : listings.tables.size() - 1;
    }
    return listings;
}

// The renames after the spell's last drawn frame, and so how the overlay closed.
void closeSession(OverlaySession& session, std::span<const TraceRecord> records, const Spell& spell,
                  bool workerEnded) {
    bool listed = false;
    for (size_t i = spell.lastWait + 1; i < spell.end; ++i) {
        if (records[i].call == Call::IoRename) {
            session.renames.push_back(renameOf(records[i]));
        } else if (records[i].call == Call::IoDopen) {
            listed = true;
        }
    }
    if (!session.renames.empty()) {
        session.ending = OverlayEnding::Switched;
    } else if (listed || spell.end < records.size()) {
        session.ending = OverlayEnding::Committed;
    } else {
        session.ending = workerEnded ? OverlayEnding::WorkerEnded : OverlayEnding::StillOpen;
    }
}

}  // namespace

RunAnalysis analyseTrace(std::span<const TraceRecord> records, bool workerEnded) {
    RunAnalysis analysis;
    for (const TraceRecord& record : records) {
        if (record.call == Call::IoRename) {
            analysis.renames.push_back(renameOf(record));
        }
    }
    const Listings listings = listingsOf(records);
    size_t counted = 0;  // records whose renames have been counted
    size_t renamesBefore = 0;
    size_t previousEnd = 0;
    for (const Spell& spell : findSpells(records)) {
        const DrawingSpell drawn{shownAt(records[spell.firstWait].time),
                                 shownAt(records[spell.lastWait].time), spell.waits};
        if (spell.splash) {
            if (!analysis.splash) {
                analysis.splash = drawn;
            }
            previousEnd = spell.end;
            continue;
        }
        for (; counted <= spell.lastWait; ++counted) {
            renamesBefore += records[counted].call == Call::IoRename;
        }
        OverlaySession session{drawn, {}, OverlayEnding::StillOpen, {}, renamesBefore};
        if (!listings.tables.empty()) {
            session.selections = selectionsIn(records, previousEnd, spell.lastWait,
                                              listings.tables[listings.at[spell.firstWait]]);
        }
        previousEnd = spell.end;
        closeSession(session, records, spell, workerEnded);
        analysis.overlays.push_back(std::move(session));
    }
    return analysis;
}

}  // namespace quern
