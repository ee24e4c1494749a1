#include "op/classify.h"

#include <functional>
#include <string_view>

#include "op/plan/plan_decision.h"
#include "platform/stdlog/stdlog.h"
#include "platform/strfmt.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;

std::vector<const UsecaseMigrationData*> distinctUsecases(const std::vector<UsecaseMigrationData>& allUsecases) {
  std::vector<const UsecaseMigrationData*> distinct;
  distinct.reserve(allUsecases.size());
  // An open-addressing table of the use cases kept so far (their index plus one; 0: free), at
  // most half full: one allocation for the whole listing rather than one node per use case,
  // which for a hundred thousand use cases took longer than the rest of the dry run's
  // classification. The keys are the records' own texts: no copy per use case.
  size_t slots = 16;
  while (slots < 2 * allUsecases.size()) slots *= 2;
  std::vector<size_t> table(slots, 0);
  auto sameKey = [](const UsecaseMigrationData& a, const UsecaseMigrationData& b) {
    return a.InventoryId.view() == b.InventoryId.view() && a.Id.view() == b.Id.view();
  };
  for (size_t i = 0; i < allUsecases.size(); ++i) {
    const UsecaseMigrationData& usecase = allUsecases[i];
    size_t h = std::hash<std::string_view>()(usecase.InventoryId.view());
    h ^= std::hash<std::string_view>()(usecase.Id.view()) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
    size_t at = h & (slots - 1);
    while (table[at] != 0 && !sameKey(allUsecases[table[at] - 1], usecase))
      at = (at + 1) & (slots - 1);
    if (table[at] == 0) {
      table[at] = i + 1;
      distinct.push_back(&usecase);
      continue;
    }
    stdlog::Printf("WARNING::Usecase: %s is listed more than once (id %s, inventory %s); it is migrated once\n",
                   std::string(usecase.Name.view()).c_str(), std::string(usecase.Id.view()).c_str(),
                   std::string(usecase.InventoryId.view()).c_str());
  }
  return distinct;
}

std::pair<int64_t, int64_t> getAIUsecaseProfile(const UsecaseMigrationData& usecaseAsset) {
  int64_t tracked = 0, toMigrate = 0;
  for (const auto& model : usecaseAsset.PhysicalModels) {
    if (model.Id.empty()) continue;
    ++tracked;
    if (model.ContainerType != "catalog" && model.Type != "external_model" && model.Type != "model_stub" &&
        !model.IsDeleted)
      ++toMigrate;
  }
  return {tracked, toMigrate};
}

UsecaseMigrationResult classifyUsecase(const UsecaseMigrationData& usecase, const std::string& accountId,
                                       const MigrationOptions& options) {
  UsecaseMigrationResult result;
  result.usecaseName = usecase.Name;
  result.usecaseId = usecase.Id;
  result.catalogId = usecase.InventoryId;
  std::tie(result.trackedAssetsCount, result.toMigrateCount) = getAIUsecaseProfile(usecase);
  if (usecase.DataModel.view().find("mastercopy") != std::string::npos) {
    result.SetOutcome(OutcomeKind::MasterCopy);
    return result;
  }
  // A run applying a plan migrates only what was reviewed, as it was reviewed.
  if (options.plan) {
    plan::Decision decision = options.plan->Decide(accountId, usecase);
    if (decision != plan::Decision::Migrate) {
      result.SetOutcome(OutcomeKind::NotMigratedByPlan, plan::DecisionReason(decision));
      return result;
    }
  }
  result.SetOutcome(OutcomeKind::ToMigrate);
  return result;
}

std::string classificationLine(const UsecaseMigrationResult& result, bool dryRun) {
  const char* name = result.usecaseName.c_str();
  switch (result.Kind()) {
    case OutcomeKind::MasterCopy:
      return platform::Sprintf("INFO::Usecase %s is tagged as master copy. Skipping migration\n", name);
    case OutcomeKind::NotMigratedByPlan:
      if (result.planReason == plan::DecisionReason(plan::Decision::ChangedSincePlan))
        return platform::Sprintf("WARNING::Usecase: %s changed since the plan; not migrated\n", name);
      return platform::Sprintf("INFO::Usecase %s is not in the plan; not migrated\n", name);
    case OutcomeKind::ToMigrate:
      return dryRun ? platform::Sprintf("INFO::Usecase %s to be migrated\n", name) : std::string();
    default:
      return {};
  }
}

}  // namespace tarnwick::op
