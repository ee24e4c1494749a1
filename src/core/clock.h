// The one clock of the core: whole seconds since the Unix epoch. Tests replace it so that
// every token-time boundary can be checked without sleeping.
#pragma once

#include <cstdint>

namespace tarnwick::core {

// The current wall-clock time, truncated to seconds.
int64_t GetCurrentTime();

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
