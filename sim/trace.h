// Every system call with its arguments, result and virtual time. Calls are always counted;
// their arguments are only formatted while recording is on, so a trace that is off costs next
// to nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// One argument of a call as a value: a number, a text, an address, or null (a null address or
// no text). Addresses are the caller's own: a PC address for the PC build, a guest address for
// the module file on the emulated CPU.
struct TraceValue {
    enum class Kind : uint8_t { Number, Text, Address, Null };
    Kind kind = Kind::Null;
    int64_t number = 0;  // the number, or the address
    std::string text;

    bool operator==(const TraceValue&) const = default;
};

struct TraceRecord {
    uint64_t time;
    Call call;
    std::string arguments;  // a JSON array
    int64_t result;
    std::vector<TraceValue> values;  // the same arguments as values
};

// Builds a call's arguments.
class ArgumentList {
  public:
    ArgumentList& add(int64_t value);
    ArgumentList& add(const char* text);  // null becomes null
    ArgumentList& addPointer(const void* pointer);
    std::vector<TraceValue> take() { return std::move(values_); }

  private:
    std::vector<TraceValue> values_;
};

// The JSON array of a call's arguments; addresses as hexadecimal strings.
std::string argumentsJson(const std::vector<TraceValue>& values);

class Trace {
  public:
    void setRecording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }

    // How an address the system calls see is shown: by default as it is. The module file's
    // runner shows the guest's own addresses instead of where its memory lies on the PC.
    void setAddressView(std::function<int64_t(const void*)> view) {
        addressView_ = std::move(view);
    }

    // Counts the call and, while recording, keeps it with the arguments `describe` gives.
    template <typename Describe>
    void record(Call call, uint64_t time, int64_t result, Describe&& describe) {
        ++counts_[static_cast<size_t>(call)];
        if (recording_) {
            keep(call, time, result, describe());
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
    void keep(Call call, uint64_t time, int64_t result, std::vector<TraceValue> values);

    bool recording_ = false;
    std::function<int64_t(const void*)> addressView_;
    std::array<uint64_t, static_cast<size_t>(Call::Count)> counts_{};
    std::vector<TraceRecord> records_;
};

}  // namespace sim
