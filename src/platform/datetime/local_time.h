// A moment as the report files' names carry it: local time, to the second.
#pragma once

#include <ctime>
#include <string>

namespace tarnwick::platform::datetime {

// Local time as 14 digits, year to second: "20251112210045".
std::string Timestamp14(std::time_t when);

}  // namespace tarnwick::platform::datetime
