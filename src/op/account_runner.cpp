#include "op/account_runner.h"

#include <algorithm>

#include "op/scopes.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/interrupt.h"

namespace tarnwick::op {

AccountRunner::AccountRunner(const MigrationOptions& options, const client::auth::VellixAuthClient& client)
    : options_(options), client_(client) {
  options_.callBudget = std::make_shared<CallBudget>(std::max<int64_t>(options.threadCount, 1));
}

AccountRunner::~AccountRunner() { Wait(); }

void AccountRunner::Start(const std::string& accountId) {
  std::unique_lock lock(mu_);
  ++waiting_;
  changed_.wait(lock, [&] {
    return static_cast<int64_t>(running_.size()) < options_.parallelAccounts && !running_.contains(accountId);
  });
  --waiting_;
  // An interrupt while waiting for a place: no next account starts.
  if (platform::term::Interrupted()) return;
  running_.insert(accountId);
  threads_.emplace_back([this, accountId] {
    if (platform::Error err = UsecaseMigrationForAccount(accountId, {}, options_, client_))
      platform::stdlog::Print(err->Error());
    std::lock_guard done(mu_);
    running_.erase(accountId);
    changed_.notify_all();
  });
}

void AccountRunner::Wait() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

size_t AccountRunner::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace tarnwick::op
