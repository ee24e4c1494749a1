// What a run asks of the migration scopes and the engine, read once from the flags and
// passed as one value: named fields, so no two settings can trade places unnoticed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::platform::concurrency {
class WorkerPool;
}

namespace tarnwick::op {

class RunSummary;
class AccountRecord;
class AuditLog;
class RunStore;
namespace plan {
class PlanIndex;
class PlanBuilder;
}  // namespace plan

// Use cases handled at once when --thread-count is not given.
inline constexpr int64_t kDefaultThreadCount = 20;

struct MigrationOptions {
  bool dryRun = true;           // classify and report only; no migrate call is made
  bool skipValidation = false;  // skip the check of the account's credentials before listing
  int64_t threadCount = kDefaultThreadCount;  // use cases handled at once
  int64_t parallelAccounts = 1; // accounts of an account file run at once
  // Shared by the accounts that run at once: their use cases' tasks run on its workers, as many
  // as the thread count, so their migrate calls together stay within it and the threads match
  // them; null when one account runs at a time (its engine runs its own tasks).
  std::shared_ptr<platform::concurrency::WorkerPool> pool;
  // When set, every account that starts gets an entry in it (for the summary file).
  std::shared_ptr<RunSummary> summary;
  // When set (--audit-log), a record per migrate call (before its state-file row) and per
  // account's end.
  std::shared_ptr<AuditLog> audit;
  // When set (--registry), a real run also holds each account there, so no run on another host
  // migrates it at the same time.
  std::shared_ptr<RunStore> store;
  // With a store, a real run over an account file works through it as this fleet, together with
  // the other processes of the fleet; empty: the name derived from the file's accounts.
  std::string fleet;
  // When set (--plan), only the use cases the plan holds unchanged are migrated.
  std::shared_ptr<const plan::PlanIndex> plan;
  // When set (a dry run with --plan-out), every use case the real run would migrate goes in it.
  std::shared_ptr<plan::PlanBuilder> planOut;
  // The entry of the account being run, set by its scope for the engine; null: none.
  AccountRecord* account = nullptr;
};

}  // namespace tarnwick::op
