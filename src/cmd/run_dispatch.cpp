#include "cmd/run_dispatch.h"

#include "cmd/validators.h"
#include "op/scopes.h"

namespace tarnwick::cmd {

op::MigrationOptions migrationOptions(const RunOptions& o, const PreparedRun& run, const RunEnd& end) {
  op::MigrationOptions migration;
  migration.dryRun = o.dryRun;
  migration.skipValidation = o.skipValidation;
  migration.threadCount = o.threadCount;
  migration.parallelAccounts = o.parallelAccounts;
  migration.audit = end.audit();
  migration.plan = run.planIndex;
  migration.store = run.store;
  migration.fleet = o.fleet;
  migration.planOut = run.planBuilder;
  // The detailed status is read from the same counts as the summary file, and so is whether a
  // plan covers every account; a fatal end's audit records take the failing account's counts
  // from it too.
  if (!o.summaryFile.empty() || o.detailedExitCode || run.planBuilder || !o.auditLog.empty())
    migration.summary = run.summary;
  return migration;
}

platform::Error dispatchScope(const RunOptions& o, const op::MigrationOptions& migration,
                              const client::auth::VellixAuthClient& client) {
  const op::RunScope scope = scopeOf(o);
  if (scope.kind == op::RunScope::Kind::AccountFile) validateFilePath(scope.filePath);
  if (scope.kind == op::RunScope::Kind::Account) validateAccountId(scope.accountId);
  return op::MigrateScope(scope, migration, client);
}

}  // namespace tarnwick::cmd
