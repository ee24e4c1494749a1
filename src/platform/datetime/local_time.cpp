/*
 * Breaks a time down in the process's local zone and prints it as digits.
 */
#include "platform/datetime/local_time.h"

namespace tarnwick::platform::datetime {

std::string Timestamp14(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

}  // namespace tarnwick::platform::datetime
