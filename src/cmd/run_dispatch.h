// The third step of a run: the migration options the run settled, and the scope they run.
#pragma once

#include "client/auth/vellix_auth_client.h"
#include "cmd/run_end.h"
#include "cmd/run_options.h"
#include "cmd/run_prepare.h"
#include "op/migration_options.h"
#include "platform/error.h"

namespace tarnwick::cmd {

// What the scope and the engine get from the run.
op::MigrationOptions migrationOptions(const RunOptions& options, const PreparedRun& run, const RunEnd& end);

// Runs the run's scope (the account file, the one use case or the account, checked first as the
// flags name them); the error that ended it, if any.
platform::Error dispatchScope(const RunOptions& options, const op::MigrationOptions& migration,
                              const client::auth::VellixAuthClient& client);

}  // namespace tarnwick::cmd
