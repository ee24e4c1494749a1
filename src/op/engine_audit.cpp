/*
 * Turns the course of an account's migrate calls into audit records: an intent before an attempt,
 * an outcome after the call, and the account's end with its counts. Intents and account ends go
 * through Append, which waits for the disk, while normal outcomes go through AppendThen so the
 * calling thread can move on. A thread-local pointer to the current CallInFlight links the two
 * paths: auditIntent updates its attempt number, and auditFatalEnd reads it to record a call that
 * never returned a result. Both must therefore run on the thread that created the CallInFlight.
 */
#include "op/engine_audit.h"


#include "op/audit_log.h"
#include "op/run_summary.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;
using platform::Error;

namespace {

// The call the calling thread is making, if any (a fatal end runs on that thread).
thread_local CallInFlight* in_flight = nullptr;

// An account's end as the record shows it.
struct EndCounts {
  int64_t usecases = 0, migrated = 0, partial = 0, failed = 0, masterCopies = 0, byPlan = 0, notStarted = 0;
};

// An empty stateFile selects the refused case: with 10 listed, usecases and notStarted are both
// 10. Otherwise the total is built from progress, so 6 finished and 4 not started also give 10.
EndCounts CountsOf(const AccountSummary& a) {
  EndCounts c;
  c.migrated = a.migrated;
  c.partial = a.partiallyMigrated;
  c.failed = a.failed;
  c.masterCopies = a.skippedMasterCopy;
  c.byPlan = a.notMigratedByPlan;
  // Refused before it started (its lock, its state file): every listed use case not started.
  c.notStarted = a.stateFile.empty() ? a.listed : a.notStarted;
  c.usecases = a.stateFile.empty() ? a.listed : Finished(a) + a.notStarted;
  return c;
}

void AppendAccountEnd(const MigrationOptions& options, const std::string& accountId, const EndCounts& c,
                      const std::string& stateFilePath, std::string_view error) {
  Error err = options.audit->Append("account_end", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(AuditTimeNow());
    w.Key("account"); w.String(accountId);
    w.Key("dry_run"); w.Bool(options.dryRun);
    w.Key("usecases"); w.Int(c.usecases);
    w.Key("migrated"); w.Int(c.migrated);
    w.Key("partially_migrated"); w.Int(c.partial);
    w.Key("failed"); w.Int(c.failed);
    w.Key("skipped_master_copy"); w.Int(c.masterCopies);
    w.Key("not_started"); w.Int(c.notStarted);
    // The key is present only when a plan is applied, so a reader of the log must treat it as
    // optional.
    if (options.plan) {
      w.Key("not_migrated_by_plan"); w.Int(c.byPlan);
    }
    w.Key("state_file"); w.String(stateFilePath);
    w.Key("error"); w.String(error);
  });
  // A failed append is only logged here, since the function returns nothing; the caller goes on as
  // if the record were kept.
  if (err) stdlog::Print("Error writing the audit log: " + err->Error());
}

// Success is tested before partial, and a result with neither flag set reads as failed.
const char* Outcome(const UsecaseMigrationResult& result) {
  return result.migrationSucceeded ? "migrated" : result.migrationPartial ? "partially migrated" : "failed";
}

}  // namespace

// Dereferences options.audit unchecked, so callers need an audit log, unlike auditAccountEnd,
// which returns quietly without one.
Error auditIntent(const MigrationOptions& options, const std::string& accountId, const UsecaseMigrationResult& result,
                  int attempt) {
  if (in_flight) in_flight->Attempt(attempt);
  return options.audit->Append("intent", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(AuditTimeNow());
    w.Key("account"); w.String(accountId);
    w.Key("inventory_id"); w.String(result.catalogId);
    w.Key("usecase_id"); w.String(result.usecaseId);
    w.Key("attempt"); w.Int(attempt);
  });
}

void auditMigrateCall(const MigrationOptions& options, const std::string& accountId,
                      const UsecaseMigrationResult& result, const MigrateCallRecord& call,
                      std::function<void(Error)> then) {
  // The record's fields are captured by reference and must be read before this returns; `then` is
  // moved in because it runs later, on the sync thread.
  options.audit->AppendThen("migrate", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(AuditTimeNow());
    w.Key("account"); w.String(accountId);
    w.Key("inventory_id"); w.String(result.catalogId);
    w.Key("usecase_id"); w.String(result.usecaseId);
    w.Key("name"); w.String(result.usecaseName);
    w.Key("attempts"); w.Int(call.facts.attempts);
    w.Key("http_status"); w.Int(call.facts.status_code);
    w.Key("outcome"); w.String(Outcome(result));
    w.Key("message"); w.String(result.message);
    w.Key("answer_sha256"); w.String(call.answerSha256);
    if (!call.facts.request_id.empty()) {
      w.Key("request_id"); w.String(call.facts.request_id);
    }
  }, std::move(then));
}

void auditAccountEnd(const MigrationOptions& options, const AccountSummary& account, const std::string& error) {
  if (!options.audit) return;
  AppendAccountEnd(options, account.accountId, CountsOf(account), account.stateFile, error);
}

// Keeps references to all three arguments, so they must outlive this object.
CallInFlight::CallInFlight(const MigrationOptions& options, const std::string& accountId,
                           const UsecaseMigrationResult& result)
    : options_(options), accountId_(accountId), result_(result), previous_(in_flight) {
  in_flight = this;
}

// Restores the enclosing call, if any, so nested objects must end in reverse order on their own
// thread.
CallInFlight::~CallInFlight() { in_flight = previous_; }

void auditFatalEnd(std::string_view error) {
  CallInFlight* call = in_flight;
  if (!call || !call->options_.audit) return;
  const MigrationOptions& options = call->options_;
  // The call that ended the run: a dropped connection may well have carried it out, so the log
  // says it was sent, how often, and how it ended.
  Error err = options.audit->Append("migrate", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(AuditTimeNow());
    w.Key("account"); w.String(call->accountId_);
    w.Key("inventory_id"); w.String(call->result_.catalogId);
    w.Key("usecase_id"); w.String(call->result_.usecaseId);
    w.Key("name"); w.String(call->result_.usecaseName);
    w.Key("attempts"); w.Int(call->attempts_);
    w.Key("http_status"); w.Int(0);
    w.Key("outcome"); w.String("failed");
    w.Key("message"); w.String(error);
    w.Key("answer_sha256"); w.String("");
  });
  if (err) stdlog::Print("Error writing the audit log: " + err->Error());
  // Its account's end, with the counts its finished use cases came to and this call failed.
  AccountSummary a = options.account ? options.account->Snapshot() : AccountSummary{};
  ++a.failed;
  // With 4 not started and 0 failed, the record shows 3 and 1; the test keeps the count from going
  // below zero.
  if (a.notStarted > 0) --a.notStarted;
  ++a.toMigrate;
  AppendAccountEnd(options, call->accountId_, CountsOf(a), a.stateFile, error);
}

}  // namespace tarnwick::op
