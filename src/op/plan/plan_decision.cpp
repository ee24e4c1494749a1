/*
 * Indexes a plan by account and then by inventory and use-case id, and answers from that index.
 * Decide compares the stored fingerprint with one computed from the use case as listed now;
 * NotListed goes the other way and looks for plan entries that the listing lacks.
 */
#include "op/plan/plan_decision.h"

#include <set>

#include "op/plan/fingerprint.h"

namespace tarnwick::op::plan {

const char* DecisionReason(Decision decision) {
  switch (decision) {
    case Decision::ChangedSincePlan: return "changed since the plan";
    case Decision::NotInPlan: return "not in the plan";
    case Decision::Migrate: break;
  }
  return "";
}

PlanIndex::PlanIndex(const Plan& plan) {
  for (const auto& a : plan.accounts) {
    Account& account = accounts_[a.accountId];  // an account twice in a plan: its entries together
    for (const auto& u : a.usecases) {
      account.usecases.push_back(u);
      // For a repeated key the last fingerprint wins, while `usecases` keeps both entries.
      account.fingerprints[{u.inventoryId, u.usecaseId}] = u.fingerprint;
    }
  }
}

Decision PlanIndex::Decide(const std::string& accountId, const client::models::UsecaseMigrationData& usecase) const {
  auto account = accounts_.find(accountId);
  if (account == accounts_.end()) return Decision::NotInPlan;
  auto entry =
      account->second.fingerprints.find({std::string(usecase.InventoryId.view()), std::string(usecase.Id.view())});
  if (entry == account->second.fingerprints.end()) return Decision::NotInPlan;
  // The hash is computed only once the plan is known to hold the use case.
  return entry->second == UsecaseFingerprint(usecase) ? Decision::Migrate : Decision::ChangedSincePlan;
}

std::vector<PlanUsecase> PlanIndex::NotListed(const std::string& accountId,
                                              const std::vector<std::pair<std::string, std::string>>& listed) const {
  std::vector<PlanUsecase> gone;
  auto account = accounts_.find(accountId);
  if (account == accounts_.end()) return gone;
  std::set<Key> present(listed.begin(), listed.end());
  std::set<Key> reported;  // a plan entry twice is reported once
  for (const auto& u : account->second.usecases) {
    Key key{u.inventoryId, u.usecaseId};
    // With entries A, B, B in the plan and A listed, A is skipped, the first B is reported and the
    // second fails to insert.
    if (!present.contains(key) && reported.insert(key).second) gone.push_back(u);
  }
  return gone;
}

}  // namespace tarnwick::op::plan
