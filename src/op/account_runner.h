// The runner of an account file's accounts several at once (--parallel-accounts): up to N
// accounts run at once, started in the order they are offered, each on a thread of its own;
// an account id that is running waits for that run to end, so one state file never mixes two
// runs; and the use cases of all of them run on one pool of thread-count workers, so their calls
// share one budget and the threads match it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "op/migration_options.h"

namespace tarnwick::op {

class AccountRunner {
 public:
  // How one account runs (its scope's run of one account), with the runner's options; an error
  // is logged, as any failed account's.
  using RunAccount = std::function<platform::Error(const std::string& accountId, const MigrationOptions& options)>;

  // `options.parallelAccounts` places; the pool of `options.threadCount` workers that runs every
  // account's use cases (and so bounds their calls together) is made here.
  AccountRunner(const MigrationOptions& options, RunAccount run);
  ~AccountRunner();  // waits, as Wait does
  AccountRunner(const AccountRunner&) = delete;
  AccountRunner& operator=(const AccountRunner&) = delete;

  // Waits for a free place (and for an earlier run of the same account), then starts it; after
  // an interrupt, including one that came while waiting, it starts nothing. One caller at a
  // time (the reader of the account file).
  void Start(const std::string& accountId);
  // Waits until every started account has ended.
  void Wait();
  // How many Start calls wait for a place now: the runner's own state, so a test can interrupt
  // a start that is known to wait.
  size_t waiting() const;
  // How many account threads are held (running, or ended and not yet joined): never more than
  // the places, however many accounts were started.
  size_t held() const;

 private:
  MigrationOptions options_;
  RunAccount run_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  std::set<std::string> running_;
  size_t waiting_ = 0;
  std::map<uint64_t, std::thread> threads_;  // by start serial
  std::vector<uint64_t> ended_;              // serials whose thread has only its return left
  uint64_t next_serial_ = 0;
};

}  // namespace tarnwick::op
