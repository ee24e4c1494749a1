// An any-JSON field of a record: what the codecs and the field tables both name.
#pragma once

#include <string>

namespace tarnwick::platform::json {

// An any-JSON field: the value's exact JSON text, or empty when absent or null.
struct RawJson {
  std::string text;
  bool empty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

}  // namespace tarnwick::platform::json
