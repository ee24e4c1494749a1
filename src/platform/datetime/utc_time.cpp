/*
 * Writes a time as fixed-width UTC text and reads the same text back. Reading checks the shape
 * first, which lets the digit arithmetic run without tests of its own, then converts, then
 * compares the fields to refuse dates that the calendar lacks.
 */
#include "platform/datetime/utc_time.h"

#include <cctype>

namespace tarnwick::platform::datetime {

std::string UtcTimeText(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Result<std::time_t> ParseUtcTime(std::string_view text) {
  // Exactly the writer's form: 20 characters, digits where digits belong.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  bool shaped = text.size() == kShape.size();
  for (size_t i = 0; shaped && i < text.size(); ++i)
    shaped = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == kShape[i];
  if (!shaped)
    return std::unexpected(platform::NewError("\"" + std::string(text) + "\" is not a UTC time like 2026-01-02T03:04:05Z"));
  auto num = [&](size_t at, size_t len) {
    int n = 0;
    for (size_t i = at; i < at + len; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  // struct tm counts months from 0 and years from 1900, so "2026-01" becomes 126 and 0.
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm rewrites its argument, so the fields as written are kept: 2026-02-31 comes back as 3
  // March, and a seconds field of 60 moves into the next minute.
  const std::tm asked = tm;
  std::time_t t = timegm(&tm);
  // timegm carries an out-of-range field over (the 31st of February): refuse what moved.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec)
    return std::unexpected(platform::NewError("\"" + std::string(text) + "\" is not a valid time"));
  return t;
}

}  // namespace tarnwick::platform::datetime
