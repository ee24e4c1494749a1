/*
 * Keeps one process-wide list of running accounts and renders it as text. A ProgressRegistration
 * keeps its AccountProgress in the list for its own lifetime, while CurrentProgressText and
 * UsecasesInFlight walk the list under the same mutex. The list holds bare pointers, so an
 * AccountProgress must outlive its registration. The counters are atomics that the mutex does not
 * freeze, so one line can mix slightly different moments.
 */
#include "op/progress.h"

#include <mutex>
#include <vector>

#include "platform/strfmt.h"

namespace tarnwick::op {
namespace {

std::mutex mu;
std::vector<AccountProgress*> running;  // in the order they started; guarded by mu

// Long ids are shown by their ends, which is how operators tell accounts apart.
std::string ShortId(const std::string& id) {
  if (id.size() <= 12) return id;
  return id.substr(0, 4) + "\u2026" + id.substr(id.size() - 4);
}

// The smaller unit is cut, not rounded: 250 gives "4m10s", 3725 gives "1h02m".
std::string Duration(int64_t seconds) {
  if (seconds < 60) return platform::Sprintf("%llds", static_cast<long long>(seconds));
  if (seconds < 3600)
    return platform::Sprintf("%lldm%02llds", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
  return platform::Sprintf("%lldh%02lldm", static_cast<long long>(seconds / 3600),
                           static_cast<long long>(seconds % 3600 / 60));
}

}  // namespace

ProgressRegistration::ProgressRegistration(AccountProgress& progress) : progress_(progress) {
  std::lock_guard lock(mu);
  running.push_back(&progress);
}

ProgressRegistration::~ProgressRegistration() {
  // Waits for a reader still walking the list, so none holds the pointer afterwards.
  std::lock_guard lock(mu);
  std::erase(running, &progress_);
}

std::string FormatProgress(const AccountProgress& p, std::chrono::steady_clock::time_point now) {
  int64_t done = p.done.load();
  std::string eta = "--";
  double elapsed = std::chrono::duration<double>(now - p.start).count();
  // With nothing finished there is no rate to divide by, and the ETA stays "--".
  if (done > 0 && elapsed > 0) {
    double perSecond = static_cast<double>(done) / elapsed;
    // 100 of 400 done in 50 seconds is 2 per second, so 300 left gives "2m30s"; adding 0.5 makes
    // the cast round to nearest.
    eta = Duration(static_cast<int64_t>(static_cast<double>(p.total - done) / perSecond + 0.5));
  }
  return platform::Sprintf("account %s: %lld/%lld done, %lld failed, %lld in flight, ETA %s",
                           ShortId(p.accountId).c_str(), static_cast<long long>(done),
                           static_cast<long long>(p.total), static_cast<long long>(p.failed.load()),
                           static_cast<long long>(p.inFlight.load()), eta.c_str());
}

std::string CurrentProgressText() {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  std::string text;
  for (const AccountProgress* p : running) text += (text.empty() ? "" : "\n") + FormatProgress(*p, now);
  return text;
}

int64_t UsecasesInFlight() {
  std::lock_guard lock(mu);
  int64_t total = 0;
  for (const AccountProgress* p : running) total += p->inFlight.load();
  return total;
}

}  // namespace tarnwick::op
