// Live counts of the accounts being migrated, for the progress lines on a terminal (one per
// running account) and for the interrupt message.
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

// Shows `progress` among the running accounts until the registration ends.
class ProgressRegistration {
 public:
  explicit ProgressRegistration(AccountProgress& progress);
  ~ProgressRegistration();
  ProgressRegistration(const ProgressRegistration&) = delete;
  ProgressRegistration& operator=(const ProgressRegistration&) = delete;

 private:
  AccountProgress& progress_;
};

// "account 0123…cdef: 120/5000 done, 3 failed, 20 in flight, ETA 4m10s"
std::string FormatProgress(const AccountProgress& progress,
                           std::chrono::steady_clock::time_point now);
// A line per running account, in the order they started (joined by line breaks), or "".
std::string CurrentProgressText();
// Use cases being worked on right now, in every running account.
int64_t UsecasesInFlight();

}  // namespace tarnwick::op
