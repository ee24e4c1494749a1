// Live counts of the account being migrated, for the progress line on a terminal and for the
// interrupt message. Accounts are migrated one after another, so one account at a time is
// registered here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::op {

struct AccountProgress {
  AccountProgress(std::string account, int64_t usecases)
      : accountId(std::move(account)), total(usecases), start(std::chrono::steady_clock::now()) {}
  const std::string accountId;
  const int64_t total;
  const std::chrono::steady_clock::time_point start;
  std::atomic<int64_t> done{0};      // use cases finished, whatever their outcome
  std::atomic<int64_t> failed{0};    // of those, failed or partially migrated
  std::atomic<int64_t> inFlight{0};  // tasks working on a use case now
};

// Makes `progress` the account shown until the registration ends.
class ProgressRegistration {
 public:
  explicit ProgressRegistration(AccountProgress& progress);
  ~ProgressRegistration();
  ProgressRegistration(const ProgressRegistration&) = delete;
  ProgressRegistration& operator=(const ProgressRegistration&) = delete;
};

// "account 0123…cdef: 120/5000 done, 3 failed, 20 in flight, ETA 4m10s"
std::string FormatProgress(const AccountProgress& progress,
                           std::chrono::steady_clock::time_point now);
// The line for the registered account, or "" when none is running.
std::string CurrentProgressText();
// Use cases being worked on right now (0 when no account is running).
int64_t UsecasesInFlight();

}  // namespace tarnwick::op
