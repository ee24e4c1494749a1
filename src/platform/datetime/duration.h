// Lengths of time as an operator writes them ("90m", "1h30m") and as messages show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::datetime {

// "90m", "24h", "1h30m", "45s", "2d" as seconds; an error for anything else (no unit, zero).
Result<int64_t> ParseDuration(std::string_view text);

// "1h30m": a number of seconds as messages show it.
std::string DurationText(int64_t seconds);

}  // namespace tarnwick::platform::datetime
