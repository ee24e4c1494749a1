#include "op/account_runner.h"

#include <algorithm>

#include "platform/concurrency/worker_pool.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/interrupt.h"

namespace tarnwick::op {

AccountRunner::AccountRunner(const MigrationOptions& options, RunAccount run)
    : options_(options), run_(std::move(run)) {
  options_.pool = std::make_shared<platform::concurrency::WorkerPool>(static_cast<size_t>(std::max<int64_t>(options.threadCount, 1)));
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
  // The threads of accounts that ended are joined before the next one starts: a file of tens of
  // thousands of accounts would otherwise keep a stack mapped for each until the file is done.
  std::vector<std::thread> ended;
  for (uint64_t serial : ended_) {
    ended.push_back(std::move(threads_.at(serial)));
    threads_.erase(serial);
  }
  ended_.clear();
  const uint64_t serial = next_serial_++;
  lock.unlock();
  for (auto& t : ended) t.join();  // each has only its return left
  std::thread thread([this, accountId, serial] {
    if (platform::Error err = run_(accountId, options_))
      platform::stdlog::Print(err->Error());
    std::lock_guard done(mu_);
    running_.erase(accountId);
    ended_.push_back(serial);
    changed_.notify_all();
  });
  std::lock_guard relock(mu_);
  threads_.emplace(serial, std::move(thread));
}

void AccountRunner::Wait() {
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
    ended_.clear();
  }
  for (auto& [serial, t] : threads)
    if (t.joinable()) t.join();
}

size_t AccountRunner::held() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

size_t AccountRunner::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace tarnwick::op
