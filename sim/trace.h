// Every system call with its arguments, result and virtual time. Calls are always counted;
// their arguments are only kept while recording is on, so a trace that is off costs next to
// nothing, and they are kept as values: text is made only for whoever asks for it. A call that
// repeats the arguments of the last call of its kind (the framebuffer queries of every row
// drawn) shares that call's list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
    UsbGetState,
    PowerLock,
    PowerUnlock,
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

// The arguments of one call, read-only; records with equal arguments may share them.
class TraceValues {
  public:
    TraceValues() = default;
    // Implicit, so that a record can be written out with its list of values.
    TraceValues(std::vector<TraceValue> values);

    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const TraceValue& operator[](size_t index) const { return (*list_)[index]; }
    const TraceValue& at(size_t index) const;  // throws std::out_of_range past the end
    const TraceValue& front() const { return (*list_)[0]; }
    const TraceValue& back() const { return (*list_)[size() - 1]; }
    const TraceValue* begin() const { return list_ ? list_->data() : nullptr; }
    const TraceValue* end() const { return begin() + size(); }
    operator std::span<const TraceValue>() const { return {begin(), size()}; }
    bool operator==(const TraceValues& other) const;

  private:
    std::shared_ptr<const std::vector<TraceValue>> list_;
};

struct TraceRecord {
    uint64_t time;
    Call call;
    int64_t result;
    TraceValues values;  // the arguments

    // The arguments as a JSON array, as the trace file has them.
    std::string arguments() const;
};

// Builds a call's arguments: into a list of its own, or into one that is reused from call to
// call.
class ArgumentList {
  public:
    ArgumentList() : values_(&own_) {}
    // Starts `into` afresh.
    explicit ArgumentList(std::vector<TraceValue>& into);
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;

    ArgumentList& add(int64_t value);
    ArgumentList& add(const char* text);  // null becomes null
    ArgumentList& addPointer(const void* pointer);
    std::vector<TraceValue> take() { return std::move(*values_); }

  private:
    std::vector<TraceValue> own_;
    std::vector<TraceValue>* values_;
};

// The JSON array of a call's arguments; addresses as hexadecimal strings.
std::string argumentsJson(std::span<const TraceValue> values);

class Trace {
  public:
    void setRecording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }

    // How an address the system calls see is shown: by default as it is. The module file's
    // runner shows the guest's own addresses instead of where its memory lies on the PC.
    void setAddressView(std::function<int64_t(const void*)> view) {
        addressView_ = std::move(view);
    }

    // Counts the call and, while recording, keeps it with the arguments `describe` adds to the
    // ArgumentList it is given.
    template <typename Describe>
    void record(Call call, uint64_t time, int64_t result, Describe&& describe) {
        ++counts_[static_cast<size_t>(call)];
        if (recording_) {
            ArgumentList arguments(scratch_);
            describe(arguments);
            keep(call, time, result);
        }
    }

    uint64_t count(Call call) const { return counts_[static_cast<size_t>(call)]; }
    uint64_t totalCount() const;
    const std::vector<TraceRecord>& records() const { return records_; }
    // The records, handed over: the trace keeps none of them.
    std::vector<TraceRecord> takeRecords() { return std::exchange(records_, {}); }
    std::vector<TraceRecord> recordsOf(Call call) const;
    // Forgets the records and the counts.
    void clear();

    // One JSON object a line: {"t":..., "call":"...", "args":[...], "result":...}.
    void writeJsonLines(std::ostream& out) const;

  private:
    // Keeps the call with the arguments in scratch_.
    void keep(Call call, uint64_t time, int64_t result);

    bool recording_ = false;
    std::function<int64_t(const void*)> addressView_;
    std::array<uint64_t, static_cast<size_t>(Call::Count)> counts_{};
    std::vector<TraceRecord> records_;
    std::vector<TraceValue> scratch_;  // the arguments of the call being recorded
    std::array<TraceValues, static_cast<size_t>(Call::Count)> lastArguments_;  // of each kind
};

}  // namespace sim
