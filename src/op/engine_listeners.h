// What follows each finished use case, behind one small interface the engine calls without
// knowing who listens: the live progress, the state-file row, the account's one count, the plan
// a dry run gathers, and the audit log, which keeps the call's record before the others hear of
// it. A new thing to do per use case is a new listener, not a branch in the engine.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/models/governance.h"
#include "op/engine_audit.h"
#include "op/migration_options.h"
#include "op/progress.h"
#include "op/report_files.h"
#include "platform/fs/fs.h"
#include "platform/concurrency/line_batcher.h"

namespace tarnwick::op {

// One use case as the engine hands it on once it is finished.
struct FinishedUsecase {
  const client::models::UsecaseMigrationData* listed;  // its listing record; lives while the engine runs
  UsecaseMigrationResult result;
  std::optional<MigrateCallRecord> call;  // a real run's migrate call
};

class UsecaseListener {
 public:
  virtual ~UsecaseListener() = default;
  // First, for each listener in order: one that keeps evidence of the call calls `next` once it
  // is kept (from any thread), and the listeners after it hear of the use case only then; the
  // others let it through at once.
  virtual void Keep(const FinishedUsecase&, std::function<void()> next) { next(); }
  // Then, under the engine's lock, each listener in order.
  virtual void Finished(const FinishedUsecase&) {}
};

// Where one account's run writes: its state file (a real run appends each row at once; a dry run
// batches the rows, and the log lines, for large writes).
struct AccountOutput {
  platform::fs::File* stateFile = nullptr;
  platform::concurrency::LineBatcher* stateRows = nullptr;  // set in a dry run
  platform::concurrency::LineBatcher* logLines = nullptr;   // set in a dry run
};

// The listeners of one account's run, from its options: the audit log (real run, --audit-log),
// the progress, the state row, the account's count (options.account), the plan (--plan-out).
std::vector<std::unique_ptr<UsecaseListener>> engineListeners(const std::string& accountId,
                                                             const MigrationOptions& options, AccountOutput output,
                                                             AccountProgress& progress);

// Hands finished use cases to listeners: Keep through the chain, then Finished under one lock.
class UsecaseListeners {
 public:
  explicit UsecaseListeners(std::vector<std::unique_ptr<UsecaseListener>> listeners)
      : listeners_(std::move(listeners)) {}
  void Deliver(FinishedUsecase done);

 private:
  void KeepFrom(size_t i, std::shared_ptr<const FinishedUsecase> done);
  std::mutex mu_;  // the engine's lock: one finished use case's row, progress and count together
  std::vector<std::unique_ptr<UsecaseListener>> listeners_;
};

}  // namespace tarnwick::op
