// What keeps a switch made from the PC whole, beside the signals held back meanwhile
// (common/signal_block.h): one switch at a time runs on a stick, and an intent record on the
// stick says what was being renamed, so that a switch cut short by something no process can hold
// back (a kill, a pulled cable, a power cut) is found and put right by the next command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_stick.h"

namespace quern::companion {

// The stick's lock file, created exclusively and held (flock) while one lives, removed at the
// end. A lock file whose holder has ended is taken over, and `staleNote` says so. Throws
// std::runtime_error naming the stick when another command holds it or it cannot be made; its
// words say what the holder is doing and that `untouched` by this one.
class StickLock {
  public:
    static constexpr const char* FILE_NAME = ".quern-lock";

    explicit StickLock(const sim::MemoryStick& stick, const std::string& untouched = "renamed");
    ~StickLock();
    StickLock(const StickLock&) = delete;
    StickLock& operator=(const StickLock&) = delete;

    std::optional<std::string> staleNote;

  private:
    const sim::MemoryStick& stick_;
    int fd_ = -1;
};

// One rename, as stick paths relative to its root ("PSP/SAVEDATA").
struct PlannedRename {
    std::string from;
    std::string to;
    bool operator==(const PlannedRename&) const = default;
};

// What a switch is about to rename: written to the stick, flushed, before the first rename, and
// removed once the stick is whole again.
struct IntentRecord {
    static constexpr const char* FILE_NAME = ".quern-switch";

    std::string folder;                  // the profile being made active
    std::vector<PlannedRename> renames;  // the active folder aside, the chosen one in its place
};

// The record left on the stick, if any. Throws std::runtime_error naming the file when it
// cannot be read, or when it describes anything but what a switch of this program renames (the
// active folder aside to a SAVEDATA_n name directly under PSP/, a stored profile into its place):
// such a record is never followed, and stays where it is.
std::optional<IntentRecord> readIntentRecord(const sim::MemoryStick& stick);
// Writes the record and flushes it and the stick's folder. Throws std::runtime_error, leaving
// nothing behind, when that fails, and says in words when the file system cannot rename
// without the risk of replacing.
void writeIntentRecord(const sim::MemoryStick& stick, const IntentRecord& record);
void removeIntentRecord(const sim::MemoryStick& stick);

// What the folders named in a leftover record show.
enum class InterruptedState {
    NotStarted,   // nothing was renamed, or it was all taken back
    FirstDone,    // the active folder was moved aside and the chosen one not yet renamed
    Finished,     // both renames were done
    SecondOnly,   // the chosen folder is SAVEDATA and nothing was moved aside: the stick had no
                  // SAVEDATA before the switch, or the record is not of this stick
    Unexplained,  // the folders match none of these
    InProgress,   // the command that wrote the record holds the stick's lock: it is not over
    Refused,      // the record cannot be read or names what no switch of this program renames
};
InterruptedState interruptedState(const sim::MemoryStick& stick, const IntentRecord& record);

// A switch that was cut short, or is under way: its record, and what the folders show.
struct InterruptedSwitch {
    IntentRecord record;
    InterruptedState state = InterruptedState::Unexplained;
    std::string problem;  // Refused: why the record is not followed; InProgress: who holds it
};
// The stick's record, if it has one; never throws for a damaged or forged record (that is
// InterruptedState::Refused).
std::optional<InterruptedSwitch> findInterruptedSwitch(const sim::MemoryStick& stick);

// The record in words: what the interrupted switch was renaming, and where it stopped.
std::string describeInterrupted(const InterruptedSwitch& found);
// True when a repair can act on it: a record of this program whose switch is over.
bool canRepair(InterruptedState state);
// "; `quern switch --repair` puts it right" when it can; empty otherwise.
std::string repairAdvice(InterruptedState state);

// "quern process N" when a live command holds the stick's lock; none when nobody does.
std::optional<std::string> lockHolder(const sim::MemoryStick& stick);

// What a folder is, whatever its name: on Linux its device and inode number.
struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
// The identity of the entry a stick path names, never through a link; none when it is missing.
std::optional<FolderIdentity> folderIdentity(const sim::MemoryStick& stick,
                                             std::string_view stickPath);

// Words for a file system that refuses the no-replace rename.
std::string noReplaceRefusal(const std::string& stick);

// True for a name this program gives its unfinished files and folders (".NAME.<n>.quern-new",
// ".NAME.<n>.quern-deleting", ".quern-switch.new", ".quern-lock.<pid>"): a leftover of a command
// that was stopped.
bool isTemporaryName(std::string_view name);
// True for the names of unfinished copies and removals: ".NAME.<n>.quern-new",
// ".NAME.<n>.quern-deleting".
bool isUnfinishedName(std::string_view name);

}  // namespace quern::companion
