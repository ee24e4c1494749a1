#include "client/throttle_gate.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/term/interrupt.h"

namespace tarnwick::client {

void ThrottleGate::HoldUntil(Clock::time_point until) {
  std::lock_guard lock(mu_);
  until_ = std::max(until_, until);
}

ThrottleGate::Clock::time_point ThrottleGate::quiet_until() const {
  std::lock_guard lock(mu_);
  return until_;
}

void ThrottleGate::Wait() const {
  // The period may be lengthened by another task while this one waits: look again after.
  for (auto until = quiet_until(); Clock::now() < until; until = quiet_until()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (!platform::term::SleepUnlessInterrupted(std::max(left, std::chrono::milliseconds(1)))) return;
  }
}

std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value, ThrottleGate::Clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  auto capped = [](long long seconds) {
    return std::chrono::seconds(std::clamp<long long>(seconds, 0, kMaxThrottleDelay.count()));
  };
  if (std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // More digits than any sane delay: the cap applies without parsing a number that overflows.
    if (value.size() > 9) return kMaxThrottleDelay;
    return capped(std::stoll(std::string(value)));
  }
  // An HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT"); libcurl reads every form HTTP allows.
  time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  auto delay = std::chrono::duration_cast<std::chrono::seconds>(ThrottleGate::Clock::from_time_t(when) - now);
  return capped(delay.count());
}

}  // namespace tarnwick::client
