// What keeps a switch made from the PC whole, beside the signals held back meanwhile
// (common/signal_block.h): one switch at a time runs on a stick, and an intent record on the
// stick says what was being renamed, so that a switch cut short by something no process can hold
// back (a kill, a pulled cable, a power cut) is found and put right by the next command.
#pragma once

#include <optional>
#include <string>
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
// cannot be read.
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
    Unexplained,  // the folders match none of these
};
InterruptedState interruptedState(const sim::MemoryStick& stick, const IntentRecord& record);

// The record in words: what the interrupted switch was renaming, and where it stopped.
std::string describeInterrupted(const IntentRecord& record, InterruptedState state);

// Words for a file system that refuses the no-replace rename.
std::string noReplaceRefusal(const std::string& stick);

}  // namespace quern::companion
