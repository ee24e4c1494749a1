// What an account's run reports when it ends, and why a real run leaves an account alone: the
// "SUMMARY::" line from the account's one count, the dry run's totals and time estimate, the
// plan entries no longer listed, the refusals of the account's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/models/governance.h"
#include "op/migration_options.h"
#include "op/report_files.h"
#include "op/run_summary.h"
#include "platform/error.h"

namespace tarnwick::op {

// The closing line of an account's run: "SUMMARY::" with the account, the number of use
// cases and the outcomes (real run) or what is to migrate (dry run), and the state file.
// A run applying a plan (`planApplied`) adds how many use cases the plan kept from migrating
// and how many of its entries are no longer listed. Use cases not started are said to be so
// for `notStartedWhy`.
std::string summaryLine(const AccountSummary& account, bool dryRun, bool planApplied,
                        std::string_view notStartedWhy = "interrupted");

// The dry-run totals and the time estimate (2 s per use case, 30 s per model spread over the
// threads), on standard output.
void printTimeEstimate(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount);
// The same text, for tests.
std::string timeEstimateText(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount);
// The same from the counts: `usecases` to migrate with `models` models.
std::string timeEstimateText(int64_t usecases, int64_t models, int64_t threadCount);

// Logs each entry of the applied plan (options.plan) that the account's listing no longer has,
// once, as an INFO line, and records them in the account's entry (options.account).
void reportPlanEntriesNotListed(const std::string& accountId,
                                const std::vector<const client::models::UsecaseMigrationData*>& usecases,
                                const MigrationOptions& options);

// Why a real run leaves an account alone: another process (`holderPid`, 0: not known) holds
// the account's lock.
std::string accountBusyMessage(const std::string& accountId, long holderPid);
// Why a real run leaves an account alone: its lock cannot be taken at all (`why`).
std::string accountUnlockableMessage(const std::string& accountId, const platform::Error& why);

}  // namespace tarnwick::op
