// The migration engine: for one account, creates its report folder and a new state file, runs
// one task per use case with at most thread-count tasks at once, classifies each use case,
// asks the service to migrate it (unless it is a master copy or the run is a dry run), and
// hands each finished use case to its listeners (progress, state-file row, count, audit, plan);
// in a dry run it prints the totals and a time estimate.
#pragma once

#include <string>
#include <vector>

#include "client/auth/vellix_auth_client.h"
#include "client/models/governance.h"
#include "op/account_report.h"
#include "op/classify.h"
#include "op/engine_listeners.h"
#include "op/migrate_call.h"
#include "op/migration_options.h"
#include "platform/error.h"
#include "platform/concurrency/line_batcher.h"

namespace tarnwick::op {

using client::auth::VellixAuthClient;
using client::models::UsecaseMigrationData;

// Whether no new migrate call may start: an interrupt, or an audit log or registry that can
// keep no more (a call they cannot show, or hold the account for, must not happen).
bool noNewMigrateCall(const MigrationOptions& options);

// Runs one account. Returns an error only when the state file cannot be opened, or when (in a
// real run) the account's lock cannot be taken (another process holds it, or it cannot be had
// at all): no use case is then migrated. After an interrupt, or once the audit log can take no
// more records, no further use case starts; those already started finish and are recorded.
platform::Error migrateAllUsecases(const std::string& accountId, const std::vector<UsecaseMigrationData>& allUsecases,
                                   const MigrationOptions& options, const VellixAuthClient& client);

// What the tasks of one engine run share: the listeners of its finished use cases, and in a
// dry run the batcher of its log lines.
struct EngineShared {
  UsecaseListeners* listeners = nullptr;
  platform::concurrency::LineBatcher* logLines = nullptr;
};

// The body of one task: classify, migrate or list, hand it on. A failure of the use case is
// recorded in its row, so nothing is returned.
void runMigration(EngineShared& shared, const UsecaseMigrationData& usecase, const std::string& accountId,
                  const MigrationOptions& options, const VellixAuthClient& client);

}  // namespace tarnwick::op
