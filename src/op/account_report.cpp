/*
 * Formats what an account's run says at its end or when its lock is refused. Most functions only
 * build and return a string; output happens in printTimeEstimate and reportPlanEntriesNotListed
 * alone. The estimate goes through three steps: the overload taking results reduces them to two
 * counts, the overload taking counts does the arithmetic, and printTimeEstimate writes the text
 * out. No state is kept here; the one thing changed is the account entry that
 * reportPlanEntriesNotListed fills.
 */
#include "op/account_report.h"

#include <utility>

#include "op/plan/plan_decision.h"
#include "platform/stdlog/stdlog.h"
#include "platform/strfmt.h"
#include "platform/term/console.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;

std::string summaryLine(const AccountSummary& a, bool dryRun, bool planApplied, std::string_view notStartedWhy) {
  // Use cases not started belong to the total: 5 finished and 2 not started read as "7 use
  // case(s)".
  const long long usecases = Finished(a) + a.notStarted;
  std::string line =
      platform::Sprintf("SUMMARY::account %s: %lld use case(s), ", a.accountId.c_str(), usecases);
  // Only a run applying a plan shows its counts, so every other run's line stays as it was.
  const std::string planPart =
      planApplied ? platform::Sprintf(", %lld not migrated because of the plan, %zu in the plan no longer listed",
                                      static_cast<long long>(a.notMigratedByPlan), a.planNotListed.size())
                  : "";
  // planPart brings its own leading comma, so an empty one leaves no gap in either form of the
  // line.
  if (dryRun) {
    line += platform::Sprintf("%lld to migrate with %lld model(s), %lld skipped as master copy%s (dry run)",
                              static_cast<long long>(a.toMigrate), static_cast<long long>(a.modelsToMigrate),
                              static_cast<long long>(a.skippedMasterCopy), planPart.c_str());
  } else {
    line += platform::Sprintf("%lld migrated, %lld partially migrated, %lld failed, %lld skipped as master copy%s",
                              static_cast<long long>(a.migrated), static_cast<long long>(a.partiallyMigrated),
                              static_cast<long long>(a.failed), static_cast<long long>(a.skippedMasterCopy),
                              planPart.c_str());
  }
  // The reason is a string_view, which need not end in a null byte, so its length is passed along
  // with its data.
  if (a.notStarted > 0)
    line += platform::Sprintf(", %lld not started (%.*s)", static_cast<long long>(a.notStarted),
                              static_cast<int>(notStartedWhy.size()), notStartedWhy.data());
  return line + "; state file: " + a.stateFile;
}

std::string timeEstimateText(int64_t usecaseCount, int64_t totalToBeMigratedCount, int64_t threadCount) {
  std::string text = platform::Sprintf("Total number of V1 Usecases to migrate: %lld\n", static_cast<long long>(usecaseCount));
  text += platform::Sprintf("Total number of models to be migrated: %lld\n", static_cast<long long>(totalToBeMigratedCount));
  // Without use cases the average below would be 0/0, so the text ends after the two counts.
  if (usecaseCount == 0) return text;
  double avgModPerUsc = static_cast<double>(totalToBeMigratedCount) / static_cast<double>(usecaseCount);
  double perThread = static_cast<double>(usecaseCount) / static_cast<double>(threadCount);
  // With 10 use cases, 40 models and 4 threads: 20 + (30 * 4) * 2.5 = 320 s, printed as "5.3
  // minute(s)". threadCount must be above zero, as it is a divisor.
  double timeSc = static_cast<double>(usecaseCount + usecaseCount) + (30 * avgModPerUsc) * perThread;
  auto duration = static_cast<int64_t>(timeSc);  // whole seconds, truncated toward zero
  // The untruncated value picks the unit: exactly 60 prints "60.0 sec(s)", while 60.5 prints "1.0
  // minute(s)".
  if (timeSc > 60) {
    text += platform::Sprintf("\nTotal time estimated: %.1f minute(s)", static_cast<double>(duration) / 60.0);
  } else {
    text += platform::Sprintf("\nTotal time estimated: %.1f sec(s)", static_cast<double>(duration));
  }
  return text;
}

std::string timeEstimateText(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount) {
  int64_t usecaseCount = 0, totalToBeMigratedCount = 0;
  for (const auto& r : results) {
    // Models of a use case that will not migrate stay out too, so the average covers only the
    // migrating ones.
    if (!r.toMigrate) continue;
    ++usecaseCount;
    totalToBeMigratedCount += r.toMigrateCount;
  }
  return timeEstimateText(usecaseCount, totalToBeMigratedCount, threadCount);
}

void printTimeEstimate(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount) {
  platform::term::Out(timeEstimateText(results, threadCount));
}

// Needs options.plan to be set, as it is used without a check; options.account may be null, and
// then the entries are only logged.
void reportPlanEntriesNotListed(const std::string& accountId,
                                const std::vector<const client::models::UsecaseMigrationData*>& usecases,
                                const MigrationOptions& options) {
  std::vector<std::pair<std::string, std::string>> listed;
  listed.reserve(usecases.size());
  // The inventory id comes first in each pair; both are strings, so a swapped order would still
  // compile.
  for (const auto* u : usecases) listed.emplace_back(u->InventoryId.view(), u->Id.view());
  std::vector<PlanExclusion> entries;
  for (const auto& gone : options.plan->NotListed(accountId, listed)) {
    stdlog::Printf("INFO::Usecase %s is in the plan but no longer listed (id %s, inventory %s)\n", gone.name.c_str(),
                   gone.usecaseId.c_str(), gone.inventoryId.c_str());
    entries.push_back({gone.usecaseId, gone.inventoryId, gone.name, "no longer listed"});
  }
  if (options.account) options.account->PlanNotListed(std::move(entries));
}

std::string accountBusyMessage(const std::string& accountId, long holderPid) {
  // An unknown holder (0 or below) leaves the parenthesis out altogether.
  std::string holder = holderPid > 0 ? " (process " + std::to_string(holderPid) + ")" : "";
  return "account " + accountId + " is being migrated by another run" + holder + "; none of its use cases is "
         "migrated by this one (lock " + AccountLockFile(accountId) + ")";
}

// `why` must hold an error, since its text is read unconditionally.
std::string accountUnlockableMessage(const std::string& accountId, const platform::Error& why) {
  return "account " + accountId + " cannot be locked (" + why->Error() + "); none of its use cases is migrated by "
         "this run, which could not keep another run out (lock " + AccountLockFile(accountId) + ")";
}

}  // namespace tarnwick::op
