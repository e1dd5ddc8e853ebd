// Every system call with its arguments, result and virtual time. Calls are always counted;
// their arguments are only formatted while recording is on, so a trace that is off costs next
// to nothing.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Call : uint8_t {
    CreateThread,
    StartThread,
    DelayThread,
    LibcClock,
    CtrlPeekBufferPositive,
    DisplayGetMode,
    DisplayGetFrameBuf,
    DisplayWaitVblankStart,
    IoOpen,
    IoRead,
    IoLseek,
    IoClose,
    IoDopen,
    IoDread,
    IoDclose,
    IoRename,
    Count,
};

// The system's own name of a call, for instance "sceIoOpen".
std::string_view callName(Call call);

struct TraceRecord {
    uint64_t time;
    Call call;
    std::string arguments;  // a JSON array
    int64_t result;
};

// Builds the JSON array of a call's arguments.
class ArgumentList {
  public:
    ArgumentList& add(int64_t value);
    ArgumentList& add(const char* text);  // null becomes JSON null
    ArgumentList& addPointer(const void* pointer);
    std::string take() { return text_ + "]"; }

  private:
    void separate();
    std::string text_ = "[";
};

class Trace {
  public:
    void setRecording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }

    // Counts the call and, while recording, keeps it with the arguments `describe` formats.
    template <typename Describe>
    void record(Call call, uint64_t time, int64_t result, Describe&& describe) {
        ++counts_[static_cast<size_t>(call)];
        if (recording_) {
            records_.push_back({time, call, describe(), result});
        }
    }

    uint64_t count(Call call) const { return counts_[static_cast<size_t>(call)]; }
    uint64_t totalCount() const;
    const std::vector<TraceRecord>& records() const { return records_; }
    std::vector<TraceRecord> recordsOf(Call call) const;
    // Forgets the records and the counts.
    void clear();

    // One JSON object a line: {"t":..., "call":"...", "args":[...], "result":...}.
    void writeJsonLines(std::ostream& out) const;

  private:
    bool recording_ = false;
    std::array<uint64_t, static_cast<size_t>(Call::Count)> counts_{};
    std::vector<TraceRecord> records_;
};

}  // namespace sim
