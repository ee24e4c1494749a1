// The last step of a run: what the scope came to decides how the run ends. An audit log that
// could take no more records fails the run; an error ends it through the fatal line; a dry run's
// plan is written (or, when it could not be whole, not); the detailed exit status is read from
// the accounts' counts.
#pragma once

#include "cmd/run_options.h"
#include "cmd/run_prepare.h"
#include "op/migration_options.h"
#include "platform/error.h"

namespace tarnwick::cmd {

// The status the driver returns, after the scope ended with `err` (null: it ran to its end).
int finishRun(const RunOptions& options, PreparedRun& run, const op::MigrationOptions& migration,
              const platform::Error& err);

}  // namespace tarnwick::cmd
