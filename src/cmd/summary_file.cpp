/*
 * Builds the summary as JSON text in memory, from values the caller hands over: it reads no clock
 * and writes no file. summaryDocument puts the run's own keys first, then the options, then one
 * object per account through WriteAccount. All of them share one Writer, so each Begin call needs
 * its End before the next sibling is written. The run's error, audit head and plan hash are left
 * out when they do not apply.
 */
#include "cmd/summary_file.h"

#include <csignal>
#include <string_view>

#include "cmd/version.h"
#include "platform/json/write.h"
#include "platform/datetime/utc_time.h"

namespace tarnwick::cmd {

namespace json = platform::json;

namespace {

const char* Outcome(int status) {
  // With --detailed-exit-code a completed run that left something to do ends with 2.
  if (status == 0 || status == kExitLeftToDo) return "completed";
  // A run ended by a signal has status 128 plus the signal's number: 130 for SIGINT (2), 143 for
  // SIGTERM (15). Any status not matched here or above, such as 1, reads as failed.
  if (status == 128 + SIGINT || status == 128 + SIGTERM) return "interrupted";
  return "failed";
}

}  // namespace

namespace {

// Serves both plan lists of an account; an empty vector still gives an empty array.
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
  // Written even when empty, unlike the run's own error, whose key is then missing.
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
  // The test is whether a plan was applied, not whether the lists hold anything, so a reader can
  // tell a plan that excluded nothing (a count of 0, empty arrays) from a run without one.
  if (planApplied) {
    w.Key("not_migrated_by_plan"); w.Int(a.notMigratedByPlan);
    w.Key("usecases_not_migrated_by_plan"); WritePlanExclusions(w, a.planExcluded);
    w.Key("plan_entries_no_longer_listed"); WritePlanExclusions(w, a.planNotListed);
  }
  w.EndObject();
}

}  // namespace

std::string summaryDocument(const RunOptions& options, const std::vector<op::AccountSummary>& accounts,
                            std::time_t started, std::time_t ended, int status, const std::string& auditHead,
                            std::string_view error) {
  json::Writer w(2);
  w.BeginObject();
  w.Key("tool"); w.String("tarnwick");
  w.Key("version"); w.String(kVersion);
  w.Key("started_at"); w.String(platform::datetime::UtcTimeText(started));
  w.Key("ended_at"); w.String(platform::datetime::UtcTimeText(ended));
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
    // prepareRun stores this hash in the options once it has read the plan.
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

}  // namespace tarnwick::cmd
