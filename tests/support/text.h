// Small checks on captured output.
#pragma once

#include <algorithm>
#include <string>

namespace tarnwick::testing {

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
inline size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace tarnwick::testing
