// A moment as the run's records write it: UTC, to the second, "2026-01-02T03:04:05Z", the form
// every reader of the summary file, the audit log and a plan takes without a time-zone table.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::datetime {

std::string UtcTimeText(std::time_t when);

// "2026-01-02T03:04:05Z" as a time; an error for any other form (or a field out of range).
Result<std::time_t> ParseUtcTime(std::string_view text);

}  // namespace tarnwick::platform::datetime
