// The quiet period a throttling service asks for, shared by every task of a run: when one
// call is answered "too many requests", every task holds its next request until the service's
// delay has passed, so the service sees one quiet period instead of thread-count retries.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarnwick::client {

class ThrottleGate {
 public:
  using Clock = std::chrono::system_clock;

  // No request starts before `until` (a later time already set stands).
  void HoldUntil(Clock::time_point until);
  // Waits until the quiet period is over; an interrupt cuts the wait short.
  void Wait() const;
  Clock::time_point quiet_until() const;

 private:
  mutable std::mutex mu_;
  Clock::time_point until_{};
};

// The longest delay a service may ask for; a longer one is cut to it.
inline constexpr std::chrono::seconds kMaxThrottleDelay{300};

// The delay a Retry-After value asks for at `now`: whole seconds, or an HTTP date. Nothing
// when the value is absent or unreadable. Never negative, never above kMaxThrottleDelay.
std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value, ThrottleGate::Clock::time_point now);

}  // namespace tarnwick::client
