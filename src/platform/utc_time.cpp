#include "platform/utc_time.h"

namespace tarnwick::platform {

std::string UtcTimeText(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace tarnwick::platform
