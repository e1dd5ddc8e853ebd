/*
 * Names the calls, keeps recorded arguments as shared read-only lists and writes records as JSON.
 * Trace::record has describe fill the reused scratch_ list; keep then maps its addresses through
 * the address view, shares the last list kept for the same call when equal, and appends the
 * record. JSON text is built only when arguments() or writeJsonLines asks for it.
 */
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <stdexcept>

namespace sim {

namespace {

// callName indexes this by enum value, so the names must follow the order of Call's enumerators.
constexpr std::array<std::string_view, static_cast<size_t>(Call::Count)> CALL_NAMES = {
    "sceKernelCreateThread",
    "sceKernelStartThread",
    "sceKernelDelayThread",
    "sceKernelLibcClock",
    "sceCtrlPeekBufferPositive",
    "sceDisplayGetMode",
    "sceDisplayGetFrameBuf",
    "sceDisplayWaitVblankStart",
    "sceIoOpen",
    "sceIoRead",
    "sceIoLseek",
    "sceIoClose",
    "sceIoDopen",
    "sceIoDread",
    "sceIoDclose",
    "sceIoRename",
    "sceUsbGetState",
    "sceKernelPowerLock",
    "sceKernelPowerUnlock",
};

// That is 131072 records, reserved on the first record kept.
constexpr size_t RECORDS_RESERVED = size_t{1} << 17;

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string_view callName(Call call) {
    return CALL_NAMES[static_cast<size_t>(call)];
}

TraceValues::TraceValues(std::vector<TraceValue> values) {
    // An empty list leaves list_ null: nothing is allocated and begin() is null.
    if (!values.empty()) {
        list_ = std::make_shared<const std::vector<TraceValue>>(std::move(values));
    }
}

const TraceValue& TraceValues::at(size_t index) const {
    if (index >= size()) {
        throw std::out_of_range("argument " + std::to_string(index) + " of a call with " +
                                std::to_string(size()));
    }
    return (*list_)[index];
}

bool TraceValues::operator==(const TraceValues& other) const {
    // The same shared list is equal without looking at its elements; two empty lists, both null,
    // are equal too.
    return list_ == other.list_ || std::equal(begin(), end(), other.begin(), other.end());
}

std::string TraceRecord::arguments() const {
    return argumentsJson(values);
}

ArgumentList::ArgumentList(std::vector<TraceValue>& into) : values_(&into) {
    // Cleared so a reused scratch list starts each call empty.
    into.clear();
}

ArgumentList& ArgumentList::add(int64_t value) {
    values_->push_back({TraceValue::Kind::Number, value, {}});
    return *this;
}

ArgumentList& ArgumentList::add(const char* text) {
    if (text == nullptr) {
        // A null text becomes a Null value; other text is copied, so the record never points into
        // the caller's memory.
        values_->push_back({});
    } else {
        values_->push_back({TraceValue::Kind::Text, 0, text});
    }
    return *this;
}

ArgumentList& ArgumentList::addPointer(const void* pointer) {
    if (pointer == nullptr) {
        values_->push_back({});
    } else {
        values_->push_back({TraceValue::Kind::Address,
                            static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)),
                            {}});
    }
    return *this;
}

std::string argumentsJson(std::span<const TraceValue> values) {
    std::string json = "[";
    for (const TraceValue& value : values) {
        // After the first value the text is longer than "[", so a comma goes before every later
        // value.
        if (json.size() > 1) {
            json += ',';
        }
        switch (value.kind) {
            case TraceValue::Kind::Number:
                json += std::to_string(value.number);
                break;
            case TraceValue::Kind::Text:
                appendJsonString(json, value.text);
                break;
            case TraceValue::Kind::Address: {
                char hex[32];
                // Printed as unsigned hexadecimal in quotes: 4096 shows as "0x1000".
                std::snprintf(hex, sizeof hex, "\"0x%llx\"",
                              static_cast<unsigned long long>(value.number));
                json += hex;
                break;
            }
            case TraceValue::Kind::Null:
                json += "null";
                break;
        }
    }
    return json + "]";
}

void Trace::keep(Call call, uint64_t time, int64_t result) {
    // Mapped before the comparison below, so equality is judged on addresses as shown.
    if (addressView_) {
        for (TraceValue& value : scratch_) {
            if (value.kind == TraceValue::Kind::Address) {
                value.number = addressView_(
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(value.number)));
            }
        }
    }
    TraceValues& last = lastArguments_[static_cast<size_t>(call)];
    if (!std::equal(scratch_.begin(), scratch_.end(), last.begin(), last.end())) {
        // The list is copied out of scratch_, which the next call reuses; when equal, the record
        // shares the last list instead.
        last = TraceValues(scratch_);
    }
    // A run records tens of thousands of calls (a framebuffer query for every row drawn): room
    // for many is taken at once, so that growing neither copies them nor touches fresh memory
    // again and again. Only the pages used cost memory.
    if (records_.capacity() == 0) {
        records_.reserve(RECORDS_RESERVED);
    }
    records_.push_back({time, call, result, last});
}

uint64_t Trace::totalCount() const {
    return std::accumulate(counts_.begin(), counts_.end(), uint64_t{0});
}

std::vector<TraceRecord> Trace::recordsOf(Call call) const {
    std::vector<TraceRecord> selected;
    for (const TraceRecord& record : records_) {
        if (record.call == call) {
            selected.push_back(record);
        }
    }
    return selected;
}

void Trace::clear() {
    counts_.fill(0);
    records_.clear();
    // Resetting the last lists makes each call's next record start a fresh list; recording and the
    // address view stay as set.
    lastArguments_.fill({});
}

void Trace::writeJsonLines(std::ostream& out) const {
    for (const TraceRecord& record : records_) {
        out << "{\"t\":" << record.time << ",\"call\":\"" << callName(record.call)
            << "\",\"args\":" << record.arguments() << ",\"result\":" << record.result << "}\n";
    }
}

}  // namespace sim
