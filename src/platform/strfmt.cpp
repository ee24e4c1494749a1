/*
 * Formats into a small stack buffer first and allocates the exact size only when the text does not
 * fit.
 */
#include "platform/strfmt.h"

#include <cstdio>

namespace tarnwick::platform {

std::string VSprintf(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up its list, so `args` is kept for a second.
  va_copy(copy, args);
  char small[256];
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string out(static_cast<size_t>(needed), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VSprintf(format, args);
  va_end(args);
  return out;
}

}  // namespace tarnwick::platform
