// The plan a dry run with --plan-out writes, gathered while its accounts run: each account as it
// starts, each use case the real run would migrate as it is classified.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "op/plan/plan.h"

namespace tarnwick::op::plan {

// Safe from any thread: accounts of an account file may run at once.
class PlanBuilder {
 public:
  // The account starts (again: an account twice in a file keeps only its latest run's entries).
  void StartAccount(const std::string& accountId);
  void Add(const std::string& accountId, PlanUsecase usecase);
  // The accounts gathered so far, in the order they started.
  std::vector<PlanAccount> Accounts() const;

 private:
  PlanAccount& Find(const std::string& accountId);  // under mu_
  mutable std::mutex mu_;
  std::vector<PlanAccount> accounts_;  // guarded by mu_
};

}  // namespace tarnwick::op::plan
