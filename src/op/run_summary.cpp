#include "op/run_summary.h"

namespace tarnwick::op {

AccountSummary SummarizeAccount(const std::string& accountId, size_t listed, size_t distinct,
                                const std::vector<UsecaseMigrationResult>& results, const std::string& stateFile) {
  AccountSummary s;
  s.accountId = accountId;
  s.listed = static_cast<int64_t>(listed);
  s.stateFile = stateFile;
  s.notStarted = static_cast<int64_t>(distinct > results.size() ? distinct - results.size() : 0);
  for (const auto& r : results) {
    if (r.alreadyMasterCopy) ++s.skippedMasterCopy;
    if (r.toMigrate) ++s.toMigrate;
    if (r.migrationSucceeded) ++s.migrated;
    if (r.migrationPartial) ++s.partiallyMigrated;
    else if (r.migrationFailed) ++s.failed;
    if (r.migrationFailed) s.problems.push_back({r.usecaseId, r.catalogId, r.usecaseName, r.migrationPartial, r.message});
  }
  return s;
}

void RunSummary::Add(AccountSummary account) {
  std::lock_guard lock(mu_);
  accounts_.push_back(std::move(account));
}

std::vector<AccountSummary> RunSummary::Accounts() const {
  std::lock_guard lock(mu_);
  return accounts_;
}

}  // namespace tarnwick::op
