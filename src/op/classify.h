// What a task knows of a use case before any call: its row's identity and model counts, and
// what is to be done with it (a master copy left alone, left alone by the plan applied, or to
// migrate); and the listing's use cases with each one once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/models/governance.h"
#include "op/migration_options.h"
#include "op/report_files.h"

namespace tarnwick::op {

using client::models::UsecaseMigrationData;

// (models with an id, of those the ones to migrate): not in a catalog, not an external model
// or a stub, not deleted.
std::pair<int64_t, int64_t> getAIUsecaseProfile(const UsecaseMigrationData& usecaseAsset);

// The use cases of a listing with each (inventory id, use case id) pair once, in the order of
// their first listing; every repeat is logged as a WARNING line.
std::vector<const UsecaseMigrationData*> distinctUsecases(const std::vector<UsecaseMigrationData>& allUsecases);

// The use case's row as it stands before any call: MasterCopy, NotMigratedByPlan (with the
// plan's reason, when options.plan is set) or ToMigrate.
UsecaseMigrationResult classifyUsecase(const UsecaseMigrationData& usecase, const std::string& accountId,
                                       const MigrationOptions& options);

// The log line of a classified use case ("INFO::Usecase X is tagged as master copy...", the
// plan's lines, a dry run's "to be migrated"); "" for one a real run is about to migrate.
std::string classificationLine(const UsecaseMigrationResult& result, bool dryRun);

}  // namespace tarnwick::op
