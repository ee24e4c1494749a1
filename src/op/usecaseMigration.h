// The migration engine: for one account, creates its report folder and a new state file, runs
// one task per use case with at most thread-count tasks at once, classifies each use case,
// asks the service to migrate it (unless it is a master copy or the run is a dry run), and
// records one result row per use case; in a dry run it prints the totals and a time estimate.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/auth/vellix_auth_client.h"
#include "client/models/governance.h"
#include "client/request_executor.h"
#include "op/engine_audit.h"
#include "op/migration_options.h"
#include "op/progress.h"
#include "op/report_files.h"
#include "platform/error.h"
#include "platform/fs/fs.h"
#include "platform/line_batcher.h"

namespace tarnwick::op {

using client::auth::VellixAuthClient;
using client::models::UsecaseMigrationData;

// Runs one account. Returns an error only when the state file cannot be opened, or when (in a
// real run) the account's lock cannot be taken (another process holds it, or it cannot be had
// at all): no use case is then migrated. After an interrupt, or once the audit log can take no
// more records, no further use case starts; those already started finish and are recorded.
platform::Error migrateAllUsecases(const std::string& accountId, const std::vector<UsecaseMigrationData>& allUsecases,
                                   const MigrationOptions& options, const VellixAuthClient& client);

// What the tasks of one engine run share: the results, the state file and the progress are
// guarded by `mu`; the batchers lock for themselves.
struct EngineShared {
  std::mutex mu;
  std::vector<UsecaseMigrationResult> allMigrationResults;
  platform::fs::File* stateFile = nullptr;  // unbatched, each finished result's row is appended at once
  AccountProgress* progress = nullptr;      // live counts, when someone watches them
  // When set (a dry run), the use cases' log lines and state-file rows go to these instead,
  // to be written many at a time; a row is still added under `mu`, so rows keep their order.
  platform::LineBatcher* logLines = nullptr;
  platform::LineBatcher* stateRows = nullptr;
};

// Why a real run leaves an account alone: another process (`holderPid`, 0: not known) holds
// the account's lock.
std::string accountBusyMessage(const std::string& accountId, long holderPid);
// Why a real run leaves an account alone: its lock cannot be taken at all (`why`).
std::string accountUnlockableMessage(const std::string& accountId, const platform::Error& why);

// The closing line of an account's run: "SUMMARY::" with the account, the number of use
// cases and the outcomes (real run) or what is to migrate (dry run), and the state file.
// A run applying a plan (`planNotListed` set: its entries no longer listed) adds how many use
// cases the plan kept from migrating and that count.
std::string summaryLine(const std::string& accountId, size_t usecaseCount,
                        const std::vector<UsecaseMigrationResult>& results, bool dryRun,
                        const std::string& stateFilePath, std::optional<size_t> planNotListed = std::nullopt,
                        std::string_view notStartedWhy = "interrupted");

// Logs each entry of the applied plan (options.plan) that the account's listing no longer has,
// once, as an INFO line, and records them in the account's summary entry; returns how many.
size_t reportPlanEntriesNotListed(const std::string& accountId,
                                  const std::vector<const UsecaseMigrationData*>& usecases,
                                  const MigrationOptions& options);

// The use cases of a listing with each (inventory id, use case id) pair once, in the order of
// their first listing; every repeat is logged as a WARNING line.
std::vector<const UsecaseMigrationData*> distinctUsecases(const std::vector<UsecaseMigrationData>& allUsecases);

// The body of one task: classify, migrate or list, record. A failure of the use case is
// recorded in its row, so nothing is returned.
void runMigration(EngineShared& shared, const UsecaseMigrationData& usecase, const std::string& accountId,
                             const MigrationOptions& options, const VellixAuthClient& client);

// (models with an id, of those the ones to migrate): not in a catalog, not an external model
// or a stub, not deleted.
std::pair<int64_t, int64_t> getAIUsecaseProfile(const UsecaseMigrationData& usecaseAsset);

// Calls the service for one use case, sets the result's outcome, logs it and saves the answer.
// `call`, when given, receives how the call went; `beforeSend`, when given, runs before each
// attempt goes out. A call whose first attempt `beforeSend` refused never went out: it sets
// `call->notSent` and leaves the result, the log and the answer file alone.
platform::Error migrateUsecase(const std::string& usecaseId, const std::string& inventoryId,
                               const std::string& accountId, UsecaseMigrationResult& usecaseResult,
                               const VellixAuthClient& client, MigrateCallRecord* call = nullptr,
                               const client::BeforeSend& beforeSend = {});

// A finished use case: its progress, its state-file row, its count, its result kept.
void recordFinished(EngineShared& shared, const MigrationOptions& options, UsecaseMigrationResult result);

// The dry-run totals and the time estimate (2 s per use case, 30 s per model spread over the
// threads), on standard output.
void printTimeEstimate(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount);
// The same text, for tests.
std::string timeEstimateText(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount);

}  // namespace tarnwick::op
