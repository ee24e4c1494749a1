/*
 * Gathers plan entries by account behind one mutex, which each public method takes before touching
 * the list.
 */
#include "op/plan/plan_builder.h"

namespace tarnwick::op::plan {

PlanAccount& PlanBuilder::Find(const std::string& accountId) {
  for (auto& a : accounts_)
    if (a.accountId == accountId) return a;
  // This may move the vector, so the returned reference is for immediate use under the lock.
  accounts_.push_back({accountId, {}});
  return accounts_.back();
}

void PlanBuilder::StartAccount(const std::string& accountId) {
  std::lock_guard lock(mu_);
  Find(accountId).usecases.clear();
}

void PlanBuilder::Add(const std::string& accountId, PlanUsecase usecase) {
  std::lock_guard lock(mu_);
  Find(accountId).usecases.push_back(std::move(usecase));
}

std::vector<PlanAccount> PlanBuilder::Accounts() const {
  std::lock_guard lock(mu_);
  return accounts_;
}

}  // namespace tarnwick::op::plan
