// The one clock of the core: whole seconds since the Unix epoch. Tests replace it so that
// every token-time boundary can be checked without sleeping.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick::core {

// The current wall-clock time, truncated to seconds.
int64_t GetCurrentTime();

// Token times come from the wire and may lie anywhere in the 64-bit range, so arithmetic on
// them is checked: a wrapped time would turn an expired token into one valid for ages.

// a + b, held at the ends of the 64-bit range instead of wrapping past them.
int64_t AddSeconds(int64_t a, int64_t b);
// a - b, or nothing when the difference does not fit in 64 bits.
std::optional<int64_t> SubtractSeconds(int64_t a, int64_t b);

// Replaces the clock for the lifetime of the object (tests only); the time can be moved.
class FakeClock {
 public:
  explicit FakeClock(int64_t now);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void Set(int64_t now);
};

}  // namespace tarnwick::core
