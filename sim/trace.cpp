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

void ArgumentList::separate() {
    if (text_.size() > 1) {
        text_ += ',';
    }
}

ArgumentList& ArgumentList::add(int64_t value) {
    separate();
    text_ += std::to_string(value);
    return *this;
}

ArgumentList& ArgumentList::add(const char* text) {
    separate();
    if (text == nullptr) {
        text_ += "null";
    } else {
        appendJsonString(text_, text);
    }
    return *this;
}

ArgumentList& ArgumentList::addPointer(const void* pointer) {
    separate();
    if (pointer == nullptr) {
        text_ += "null";
    } else {
        char hex[32];
        std::snprintf(hex, sizeof hex, "\"%p\"", pointer);
        text_ += hex;
    }
    return *this;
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
