#include "cmd/summary_file.h"

#include <csignal>
#include <mutex>
#include <optional>
#include <string_view>

#include "cmd/root.h"
#include "cmd/run_audit.h"
#include "op/engine_audit.h"
#include "platform/fs/new_file.h"
#include "platform/json/write.h"
#include "platform/stdlog/stdlog.h"
#include "platform/url/url.h"
#include "platform/utc_time.h"

namespace tarnwick::cmd {

namespace json = platform::json;

namespace {

const char* Outcome(int status) {
  // With --detailed-exit-code a completed run that left something to do ends with 2.
  if (status == 0 || status == kExitLeftToDo) return "completed";
  if (status == 128 + SIGINT || status == 128 + SIGTERM) return "interrupted";
  return "failed";
}

}  // namespace

void writeRunOptions(json::Writer& w, const RunOptions& o) {
  w.BeginObject();
  w.Key("server"); w.String(platform::url::Redacted(o.serverURL));
  w.Key("environment_name"); w.String(o.environmentName);
  w.Key("account"); w.String(o.accountId);
  w.Key("filepath"); w.String(o.filePath);
  w.Key("inventory_ids");
  w.BeginArray();
  for (const auto& id : o.inventoryIds) w.String(id);
  w.EndArray();
  w.Key("inventory_id"); w.String(o.inventoryId);
  w.Key("usecase_id"); w.String(o.usecaseId);
  w.Key("dry_run"); w.Bool(o.dryRun);
  w.Key("thread_count"); w.Int(o.threadCount);
  w.Key("parallel_accounts"); w.Int(o.parallelAccounts);
  w.Key("max_rate"); w.Int(o.maxRate);
  w.Key("retry_throttled"); w.Bool(o.retryThrottled);
  w.Key("skip_validation"); w.Bool(o.skipValidation);
  w.Key("skip_catalog_migration_check"); w.Bool(o.skipCatalogMigrationCheck);
  w.Key("disable_ssl_verification"); w.Bool(o.disableSSLVerification);
  w.Key("detailed_exit_code"); w.Bool(o.detailedExitCode);
  w.Key("username"); w.String(o.username);
  w.Key("client_id"); w.String(o.clientId);
  if (!o.auditLog.empty()) {
    w.Key("audit_log"); w.String(o.auditLog);
  }
  if (!o.planOut.empty()) {
    w.Key("plan_out"); w.String(o.planOut);
  }
  if (!o.plan.empty()) {
    w.Key("plan"); w.String(o.plan);
    w.Key("plan_max_age"); w.String(o.planMaxAge);
  }
  w.EndObject();
}

namespace {

void WritePlanExclusions(json::Writer& w, const std::vector<op::PlanExclusion>& entries) {
  w.BeginArray();
  for (const auto& e : entries) {
    w.BeginObject();
    w.Key("usecase_id"); w.String(e.usecaseId);
    w.Key("inventory_id"); w.String(e.inventoryId);
    w.Key("name"); w.String(e.name);
    w.Key("reason"); w.String(e.reason);
    w.EndObject();
  }
  w.EndArray();
}

// `planApplied`: the run applied a plan, whose counts then show (and only then).
void WriteAccount(json::Writer& w, const op::AccountSummary& a, bool planApplied) {
  w.BeginObject();
  w.Key("account"); w.String(a.accountId);
  w.Key("listed"); w.Int(a.listed);
  w.Key("to_migrate"); w.Int(a.toMigrate);
  w.Key("migrated"); w.Int(a.migrated);
  w.Key("partially_migrated"); w.Int(a.partiallyMigrated);
  w.Key("failed"); w.Int(a.failed);
  w.Key("skipped_master_copy"); w.Int(a.skippedMasterCopy);
  w.Key("not_started"); w.Int(a.notStarted);
  w.Key("state_file"); w.String(a.stateFile);
  w.Key("error"); w.String(a.error);
  w.Key("interrupted_before_listing"); w.Bool(a.interruptedBeforeListing);
  w.Key("usecases_not_migrated");
  w.BeginArray();
  for (const auto& p : a.problems) {
    w.BeginObject();
    w.Key("usecase_id"); w.String(p.usecaseId);
    w.Key("inventory_id"); w.String(p.inventoryId);
    w.Key("name"); w.String(p.name);
    w.Key("outcome"); w.String(p.partial ? "partially migrated" : "failed");
    w.Key("message"); w.String(p.message);
    w.EndObject();
  }
  w.EndArray();
  if (planApplied) {
    w.Key("not_migrated_by_plan"); w.Int(a.notMigratedByPlan);
    w.Key("usecases_not_migrated_by_plan"); WritePlanExclusions(w, a.planExcluded);
    w.Key("plan_entries_no_longer_listed"); WritePlanExclusions(w, a.planNotListed);
  }
  w.EndObject();
}

struct Armed {
  platform::fs::PendingReplacement file;
  RunOptions options;
  std::shared_ptr<op::RunSummary> summary;
  std::time_t started = 0;
};

// Held for the whole write, so that whoever comes second (the driver's return, a fatal end on
// another thread, a second interrupt) finds the document in place and nothing left to do. Taken
// under the logger's fatal lock (by the fatal hook) and never the other way round: nothing
// here takes the fatal lock or ends the process.
std::mutex armed_mutex;
std::optional<Armed> armed;  // guarded by armed_mutex

// Writes the armed document, once; false when that failed. `fatalError`: the text of a fatal
// end on the calling thread, which names the account it worked for.
bool WriteArmed(int status, std::string_view fatalError) {
  std::lock_guard lock(armed_mutex);
  // The call that ended the run and its account's end, then the run's end record: the document
  // carries its hash.
  if (!fatalError.empty()) op::auditFatalEnd(fatalError);
  std::string auditHead = finishRunAudit(status, fatalError);
  if (!armed) return true;
  std::string document = summaryDocument(armed->options, armed->summary->Accounts(fatalError), armed->started,
                                         std::time(nullptr), status, auditHead, fatalError);
  platform::Error err = armed->file.Commit(document);
  armed.reset();
  if (err) platform::stdlog::Print("Error writing the summary file: " + err->Error());
  return !err;
}

}  // namespace

std::string summaryDocument(const RunOptions& options, const std::vector<op::AccountSummary>& accounts,
                            std::time_t started, std::time_t ended, int status, const std::string& auditHead,
                            std::string_view error) {
  json::Writer w(2);
  w.BeginObject();
  w.Key("tool"); w.String("tarnwick");
  w.Key("version"); w.String(kVersion);
  w.Key("started_at"); w.String(platform::UtcTimeText(started));
  w.Key("ended_at"); w.String(platform::UtcTimeText(ended));
  w.Key("exit_status"); w.Int(status);
  w.Key("outcome"); w.String(Outcome(status));
  // A run that fails before any account (a proxy that refuses the credentials, say) has no
  // account to carry the reason: the run does.
  if (!error.empty()) {
    w.Key("error"); w.String(error);
  }
  if (!auditHead.empty()) {
    w.Key("audit_log_head"); w.String("sha256:" + auditHead);
  }
  const bool planApplied = !options.plan.empty();
  if (planApplied) {
    w.Key("plan_sha256"); w.String("sha256:" + options.planSha256);
  }
  w.Key("options");
  writeRunOptions(w, options);
  w.Key("accounts");
  w.BeginArray();
  for (const auto& a : accounts) WriteAccount(w, a, planApplied);
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

platform::Error armSummaryFile(const std::string& path, const RunOptions& options,
                               std::shared_ptr<op::RunSummary> summary) {
  auto file = platform::fs::PendingReplacement::Create(path);
  if (!file) return file.error();
  {
    std::lock_guard lock(armed_mutex);
    armed.emplace(Armed{std::move(*file), options, std::move(summary), std::time(nullptr)});
  }
  // The hook runs on the thread that failed, while other accounts' threads may still run: the
  // document shows them as far as they got, and the failing one with the error that ended it.
  platform::stdlog::SetFatalHook([](std::string_view message) { WriteArmed(1, message); });
  return nullptr;
}

int writeSummaryFile(int status, std::string_view fatalError) {
  if (WriteArmed(status, fatalError)) return status;
  // A run whose record is lost has failed, whatever it would otherwise have ended with; an
  // interrupt's status still tells that it was stopped.
  return status == 0 || status == kExitLeftToDo ? 1 : status;
}

}  // namespace tarnwick::cmd
