// The decision a run that applies a plan makes for each listed use case (migrate it, or not
// because it changed since the plan or is not in it), and the plan's entries no longer listed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/models/governance.h"
#include "op/plan/plan.h"

namespace tarnwick::op::plan {

enum class Decision { Migrate, ChangedSincePlan, NotInPlan };

// The reason a use case was not migrated, as the summary file names it; "" for Migrate.
const char* DecisionReason(Decision decision);

// A plan's entries by account and use case, for lookups while the engine runs. Immutable once
// built, so the engine's tasks share it without a lock.
class PlanIndex {
 public:
  explicit PlanIndex(const Plan& plan);

  // Migrate only when the plan holds the use case (same account, inventory and id) with the
  // fingerprint its models have now.
  Decision Decide(const std::string& accountId, const client::models::UsecaseMigrationData& usecase) const;

  // The account's plan entries that are not among `listed` (inventory id, use-case id pairs),
  // in plan order.
  std::vector<PlanUsecase> NotListed(const std::string& accountId,
                                     const std::vector<std::pair<std::string, std::string>>& listed) const;

 private:
  using Key = std::pair<std::string, std::string>;  // inventory id, use-case id
  struct Account {
    std::vector<PlanUsecase> usecases;  // plan order
    std::map<Key, std::string> fingerprints;
  };
  std::map<std::string, Account> accounts_;
};

}  // namespace tarnwick::op::plan
