// How the request executor retries a call that got no answer: how many attempts, how it
// waits between them, and how the run ends when none got an answer. A value the service
// client carries, so a test's client can retry without sleeping or ending the process
// while the tool's own keeps the fixed rules.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/throttle_gate.h"

#include "platform/stdlog/stdlog.h"
#include "platform/term/interrupt.h"

namespace tarnwick::client {

// Attempts made before giving up.
inline constexpr int kMaxAttempts = 5;

struct RetryPolicy {
  int attempts = kMaxAttempts;
  // Waits before attempt n (n from 2): n seconds. An interrupt cuts the pause short, so a
  // stop is never kept waiting by a retry.
  std::function<void(std::chrono::seconds)> pause = [](std::chrono::seconds s) {
    platform::term::SleepUnlessInterrupted(s);
  };
  // Ends the run with the log line when no attempt got an answer, and then a line with the
  // hint when there is one ("" when not). When it returns (a test's policy), the call fails
  // with the line as its error.
  std::function<void(const std::string& line, const std::string& hint)> give_up =
      [](const std::string& line, const std::string& hint) { platform::stdlog::Fatal(line, hint); };
  // Set when throttle answers are honoured: an answer 429, or 503 with Retry-After, is then
  // retried within the attempts after the delay the service asks for, and every task of the
  // run holds its next request until then. Null: no status code is retried.
  std::shared_ptr<ThrottleGate> throttle;
};

}  // namespace tarnwick::client
