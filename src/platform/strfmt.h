// printf-style formatting into std::string, checked by the compiler. The message texts of
// this program are printf formats, so this keeps them readable exactly as they are written.
#pragma once

#include <cstdarg>
#include <string>

namespace tarnwick::platform {

// Formats like snprintf and returns the text.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// va_list form of Sprintf.
std::string VSprintf(const char* format, va_list args);

}  // namespace tarnwick::platform
