/*
 * Turns text made of number-and-unit pairs into seconds by adding them up, and seconds back into
 * such text, largest unit first and zero parts left out.
 */
#include "platform/datetime/duration.h"

#include <cctype>

namespace tarnwick::platform::datetime {

Result<int64_t> ParseDuration(std::string_view text) {
  auto bad = [&] {
    return std::unexpected(platform::NewError("\"" + std::string(text) + "\" is not a duration like 90m, 24h, 1h30m"));
  };
  if (text.empty()) return bad();
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    int64_t n = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
      // Tested before each digit is added, so n reaches at most 10,000,000,009, which fits int64_t
      // even when multiplied as days.
      if (n > 1'000'000'000) return bad();  // more than thirty years: a typing slip
      n = n * 10 + (text[i] - '0');
    }
    // Refuses a unit without a number, as in "h", and a number without a unit, as in "90".
    if (digits == 0 || i == text.size()) return bad();
    switch (text[i++]) {
      case 's': total += n; break;
      case 'm': total += n * 60; break;
      case 'h': total += n * 3600; break;
      case 'd': total += n * 86400; break;
      default: return bad();
    }
  }
  if (total <= 0) return bad();
  return total;
}

// For example, 90000 gives "1d1h", and 0 gives "0s" rather than empty text.
std::string DurationText(int64_t seconds) {
  std::string text;
  if (seconds >= 86400) text += std::to_string(seconds / 86400) + "d";
  if (seconds % 86400 >= 3600) text += std::to_string(seconds % 86400 / 3600) + "h";
  if (seconds % 3600 >= 60) text += std::to_string(seconds % 3600 / 60) + "m";
  if (seconds % 60 != 0 || text.empty()) text += std::to_string(seconds % 60) + "s";
  return text;
}

}  // namespace tarnwick::platform::datetime
