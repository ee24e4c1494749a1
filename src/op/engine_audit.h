// The audit records an account's migration leaves (with --audit-log): an intent record before
// each migrate request goes out, durable before it does; the call's outcome record after; the
// account's end with its counts. A fatal end (every attempt of a call failed) still leaves the
// record of the call that ended the run and its account's end, written from the failing thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/request_executor.h"
#include "op/migration_options.h"
#include "op/report_files.h"
#include "op/run_summary.h"
#include "platform/error.h"

namespace tarnwick::op {

// How one migrate call went, for the audit log: the executor's facts and the SHA-256 of the
// answer file's bytes (empty when none was written).
struct MigrateCallRecord {
  client::CallFacts facts;
  std::string answerSha256;
  bool notSent = false;  // its first attempt's intent could not be recorded: it never went out
};

// The intent record of attempt `attempt` (from 1) of a migrate call, written and synced; an
// error means it is not on disk and the attempt must not go out.
platform::Error auditIntent(const MigrationOptions& options, const std::string& accountId,
                            const UsecaseMigrationResult& result, int attempt);

// The outcome record of one migrate call; `then` runs once it is on disk (see AppendThen).
void auditMigrateCall(const MigrationOptions& options, const std::string& accountId,
                      const UsecaseMigrationResult& result, const MigrateCallRecord& call,
                      std::function<void(platform::Error)> then);

// The record of an account's end: its counts (the account's one count, as far as it got; an
// account refused before its state file shows its listed use cases as not started), or the
// error that ended it.
void auditAccountEnd(const MigrationOptions& options, const AccountSummary& account, const std::string& error);

// While it lives, the calling thread makes this migrate call: a fatal end on the thread then
// records it. Its attempts are counted as they go out.
class CallInFlight {
 public:
  CallInFlight(const MigrationOptions& options, const std::string& accountId, const UsecaseMigrationResult& result);
  ~CallInFlight();
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;
  // Attempt `attempt` is about to go out.
  void Attempt(int attempt) { attempts_ = attempt; }

 private:
  friend void auditFatalEnd(std::string_view error);
  const MigrationOptions& options_;
  const std::string& accountId_;
  const UsecaseMigrationResult& result_;
  int attempts_ = 0;
  CallInFlight* previous_;
};

// On the fatal path, on the thread that failed, before the run's end record: the record of the
// migrate call the thread was making (failed, with its attempts and `error`) and its account's
// end with the counts so far. Nothing when the thread makes no call or no audit log is kept.
void auditFatalEnd(std::string_view error);

}  // namespace tarnwick::op
