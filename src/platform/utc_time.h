// A moment as the run's records write it: UTC, to the second, "2026-01-02T03:04:05Z", the form
// every reader of the summary file, the audit log and a plan takes without a time-zone table.
#pragma once

#include <ctime>
#include <string>

namespace tarnwick::platform {

std::string UtcTimeText(std::time_t when);

}  // namespace tarnwick::platform
