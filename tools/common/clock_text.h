// The time now as text, for names and records a command writes.
#pragma once

#include <string>

namespace quern {

enum class Zone { Utc, Local };
// The time now as strftime's `format` gives it, in UTC or in the PC's own time zone.
std::string nowAs(const char* format, Zone zone);

}  // namespace quern
