#include "trace.h"

#include <cstdio>
#include <numeric>
#include <ostream>

namespace sim {

namespace {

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
};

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

ArgumentList& ArgumentList::add(int64_t value) {
    values_.push_back({TraceValue::Kind::Number, value, {}});
    return *this;
}

ArgumentList& ArgumentList::add(const char* text) {
    if (text == nullptr) {
        values_.push_back({});
    } else {
        values_.push_back({TraceValue::Kind::Text, 0, text});
    }
    return *this;
}

ArgumentList& ArgumentList::addPointer(const void* pointer) {
    if (pointer == nullptr) {
        values_.push_back({});
    } else {
        values_.push_back({TraceValue::Kind::Address,
                           static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)),
                           {}});
    }
    return *this;
}

std::string argumentsJson(const std::vector<TraceValue>& values) {
    std::string json = "[";
    for (const TraceValue& value : values) {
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

void Trace::keep(Call call, uint64_t time, int64_t result, std::vector<TraceValue> values) {
    if (addressView_) {
        for (TraceValue& value : values) {
            if (value.kind == TraceValue::Kind::Address) {
                value.number = addressView_(
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(value.number)));
            }
        }
    }
    std::string json = argumentsJson(values);
    records_.push_back({time, call, std::move(json), result, std::move(values)});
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
}

void Trace::writeJsonLines(std::ostream& out) const {
    for (const TraceRecord& record : records_) {
        out << "{\"t\":" << record.time << ",\"call\":\"" << callName(record.call)
            << "\",\"args\":" << record.arguments << ",\"result\":" << record.result << "}\n";
    }
}

}  // namespace sim
