/*
 * Formats the current time with strftime, in UTC or local time, through the reentrant conversion
 * each platform offers.
 */
#include "common/clock_text.h"

#include <chrono>
#include <ctime>

namespace quern {

std::string nowAs(const char* format, Zone zone) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
#ifdef _WIN32
    zone == Zone::Utc ? ::gmtime_s(&parts, &now) : ::localtime_s(&parts, &now);
#else
    zone == Zone::Utc ? ::gmtime_r(&now, &parts) : ::localtime_r(&now, &parts);
#endif
    char text[64];
    // An empty string comes back when the text does not fit in 63 characters.
    return std::strftime(text, sizeof text, format, &parts) > 0 ? text : "";
}

}  // namespace quern
