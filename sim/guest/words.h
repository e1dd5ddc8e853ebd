// Small helpers the parts of the guest module share: pages, and addresses as people read them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::guest {

constexpr uint32_t PAGE = 4096;

inline uint32_t roundUp(uint64_t value, uint32_t unit) {
    return static_cast<uint32_t>((value + unit - 1) / unit * unit);
}

// "0x0880A1B4".
inline std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace sim::guest
