/*
 * Ties plans to runs from both ends: a plan given to a run is checked against its options, and a
 * plan that a dry run writes gets its header and its test for completeness. runScope and the
 * masked server URL serve both ends, so a plan and a later run with the same options describe
 * themselves alike. loadPlan stops at the first check that fails. planGap has to be asked before
 * newPlan, which takes the accounts as they come. Refusals are returned as errors or text, and
 * printing them is left to the caller.
 */
#include "cmd/run_plan.h"

#include <algorithm>
#include <cctype>

#include "cmd/version.h"
#include "op/account_id.h"
#include "op/plan/plan_reader.h"
#include "op/account_file.h"
#include "op/scopes.h"
#include "platform/fs/fs.h"
#include "platform/encoding/sha256.h"
#include "platform/url/url.h"
#include "platform/datetime/duration.h"
#include "platform/datetime/utc_time.h"

namespace tarnwick::cmd {

using op::plan::PlanScope;
using platform::NewError;
using platform::Result;

namespace {

// A list holding one empty id also reads "(none)", which is how a scope without an account shows
// up in a refusal.
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out.empty() ? "(none)" : out;
}

// Compares against the kind names that runScope sets, so a renamed kind must change in both. Kind
// "usecase" with account 42, inventory 7 and use case u1 reads "account 42, use case u1 of
// inventory 7".
std::string ScopeText(const PlanScope& s) {
  std::string text = s.kind == "account_file" ? "the accounts " + Joined(s.accounts) + " of an account file"
                                              : "account " + Joined(s.accounts);
  if (!s.inventoryIds.empty()) text += ", inventories " + Joined(s.inventoryIds);
  if (s.kind == "usecase") text += ", use case " + s.usecaseId + " of inventory " + s.inventoryId;
  return text;
}

}  // namespace

platform::Error planFlagError(const RunOptions& o) {
  if (!o.planOut.empty() && !o.dryRun)
    return NewError("--plan-out writes the plan of a dry run; it cannot be given with --dry-run=false");
  if (!o.planSha256.empty() && o.plan.empty()) return NewError("--plan-sha256 is given without --plan");
  if (!o.planMaxAge.empty() && o.plan.empty()) return NewError("--plan-max-age is given without --plan");
  return nullptr;
}

// Sets only the fields that belong to the kind and leaves the others empty; loadPlan compares the
// whole value, so a stray field would make a fitting plan look foreign.
Result<PlanScope> runScope(const RunOptions& o) {
  const op::RunScope run = scopeOf(o);
  PlanScope scope;
  switch (run.kind) {
    case op::RunScope::Kind::AccountFile: {
      scope.kind = "account_file";
      // The ids as the account-file scope takes them: each line's account id, in file order.
      auto ids = op::ReadAccountIds(run.filePath);
      if (!ids) return std::unexpected(NewError("the account file cannot be read: " + ids.error()->Error()));
      scope.accounts = std::move(*ids);
      return scope;
    }
    case op::RunScope::Kind::Usecase:
      scope.kind = "usecase";
      scope.accounts = {run.accountId};
      scope.inventoryId = run.inventoryId;
      scope.usecaseId = run.usecaseId;
      return scope;
    case op::RunScope::Kind::Account:
    // A run with no account takes the account form too, recorded as kind "account" with one empty
    // id.
    case op::RunScope::Kind::None:
      break;
  }
  scope.kind = "account";
  scope.accounts = {run.accountId};
  scope.inventoryIds = run.inventoryIds;
  return scope;
}

// Only the verdict is kept; loadPlan parses the text again when it needs the duration.
std::string durationCheck(const std::string& text) {
  auto d = platform::datetime::ParseDuration(text);
  return d ? "" : d.error()->Error();
}

std::string sha256Check(const std::string& text) {
  return platform::encoding::ParseSha256Hex(text) ? "" : "\"" + text + "\" is not a SHA-256 (64 hex digits, with or without \"sha256:\")";
}


Result<AppliedPlan> loadPlan(const RunOptions& o, std::time_t now) {
  const std::string named = "--plan " + o.plan;
  auto refuse = [&](const std::string& why) { return std::unexpected(NewError(named + " " + why)); };
  // Read once: the digest and the parser work on the same bytes, so a file replaced in between
  // cannot be checked as one plan and applied as another.
  auto bytes = platform::fs::ReadWholeFile(o.plan);
  if (!bytes) return refuse("cannot be read: " + bytes.error()->Error());
  AppliedPlan applied;
  applied.sha256 = platform::encoding::Sha256Hex(*bytes);
  // The digest first: a file that is not the reviewed one is refused as such, whatever it holds.
  const std::string wanted = platform::encoding::ParseSha256Hex(o.planSha256).value_or(o.planSha256);
  // Parsing strips the optional "sha256:" so that both sides are bare digits. A text that does not
  // parse is compared as given and matches no digest.
  if (!o.planSha256.empty() && wanted != applied.sha256)
    return refuse("has sha256:" + applied.sha256 + ", not the sha256:" + wanted +
                  " given by --plan-sha256");
  auto plan = op::plan::ParsePlan(*bytes);
  if (!plan) return refuse("is not a plan: " + plan.error()->Error());
  applied.plan = std::move(*plan);
  const op::plan::Plan& p = applied.plan;
  // newPlan stores the masked URL, so the masked form is what must be compared; a different
  // password alone does not make the plan foreign. prepareRun has already put the checked server
  // URL into the options.
  const std::string server = platform::url::Redacted(o.serverURL);
  if (p.server != server) return refuse("was made for server " + p.server + ", not " + server);
  if (p.environment != o.environmentName)
    return refuse("was made for environment " + p.environment + ", not " + o.environmentName);
  // This reads the account file afresh, so a plan is refused when the file's ids have changed
  // since it was made.
  auto scope = runScope(o);
  if (!scope) return refuse("cannot be checked: " + scope.error()->Error());
  if (p.scope != *scope)
    return refuse("was made for another scope (the plan: " + ScopeText(p.scope) + "; this run: " + ScopeText(*scope) +
                  ")");
  // With a skew of 60 seconds, a plan stamped 60 seconds ahead of now passes and one stamped 61
  // ahead is refused.
  auto created = platform::datetime::ParseUtcTime(p.createdAt);  // the reader accepted it
  // A plan from the future would pass any --plan-max-age; its time is wrong, or this machine's
  // clock is. A minute is allowed, because the clocks of two machines are seldom quite the same.
  if (created && *created - now > kPlanClockSkew)
    return refuse("was made at " + p.createdAt + ", which is in the future (this machine's clock says " +
                  platform::datetime::UtcTimeText(now) + ")");
  if (!o.planMaxAge.empty()) {
    auto maxAge = platform::datetime::ParseDuration(o.planMaxAge);
    // The limit itself still passes: at a maximum of 3600 seconds, an age of 3600 is accepted and
    // 3601 refused.
    if (maxAge && created && now - *created > *maxAge)
      return refuse("was made at " + p.createdAt + ", " + platform::datetime::DurationText(now - *created) +
                    " ago: older than --plan-max-age " + o.planMaxAge);
  }
  return applied;
}

// The text is verdict and message in one: WritePlan goes on when it is empty and prints it
// otherwise. No accounts at all gives "" as well.
std::string planGap(const std::vector<op::AccountSummary>& accounts) {
  // An account run twice (listed twice in its file) counts as its latest run ended: that run's
  // use cases are the ones the plan holds.
  std::vector<std::pair<std::string, bool>> failed;  // in the order the accounts first started
  for (const auto& a : accounts) {
    auto at = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == a.accountId; });
    if (at == failed.end()) at = failed.insert(failed.end(), {a.accountId, false});
    // Overwritten, not combined, so the last entry decides: X failing and then succeeding leaves
    // no gap, while the reverse order reports X.
    at->second = !a.error.empty();
  }
  std::vector<std::string> ids;
  for (const auto& [id, ended] : failed)
    if (ended) ids.push_back(id);
  if (ids.empty()) return "";
  std::string text = ids.size() == 1 ? "account " : "accounts ";
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + ids[i];
  return text + " failed";
}

op::plan::Plan newPlan(const RunOptions& o, PlanScope scope, std::vector<op::plan::PlanAccount> accounts,
                       std::time_t now) {
  op::plan::Plan p;
  p.toolVersion = kVersion;
  // The caller passes the time of writing, at the end of the dry run, so --plan-max-age counts
  // from there and not from the run's start.
  p.createdAt = platform::datetime::UtcTimeText(now);
  p.server = platform::url::Redacted(o.serverURL);
  p.environment = o.environmentName;
  // Fixed by PreparePlanOut before the run, not read again here, so an account file edited
  // meanwhile does not alter the recorded scope.
  p.scope = std::move(scope);
  p.accounts = std::move(accounts);
  return p;
}

}  // namespace tarnwick::cmd
