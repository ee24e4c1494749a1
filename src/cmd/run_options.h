// Every value a run reads from its flags, read once, and what the run works on (its scope),
// chosen once from them for the migration and the plan alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "op/migration_options.h"
#include "op/scopes.h"
#include "platform/flags/flags.h"
#include "platform/json/write.h"

namespace tarnwick::cmd {

// Every value the driver reads from the flags.
struct RunOptions {
  std::string serverURL;
  std::string accountId;
  std::string apiKey;
  std::string username;
  std::string password;
  std::string clientId;
  std::string clientSecret;
  bool disableSSLVerification = false;
  std::string environmentName;
  std::string filePath;
  bool dryRun = true;
  bool skipValidation = false;
  int64_t threadCount = op::kDefaultThreadCount;
  std::vector<std::string> inventoryIds;
  std::string inventoryId;
  std::string usecaseId;
  bool skipCatalogMigrationCheck = false;
  int64_t maxRate = 0;  // requests per second; 0: no cap
  int64_t parallelAccounts = 1;
  bool retryThrottled = false;
  std::string caCert;  // --ca-cert: the PEM bundle trusted instead of the system store
  std::string summaryFile;  // empty: none
  std::string auditLog;     // empty: none
  bool detailedExitCode = false;
  std::string planOut;     // --plan-out: where a dry run writes its plan; empty: none
  std::string plan;        // --plan: the plan applied; empty: none
  std::string planSha256;  // --plan-sha256, as given; once the plan is read, its bytes' SHA-256
  std::string registry;        // --registry (or TARNWICK_REGISTRY): empty: none
  std::string registrySchema;  // --registry-schema
  std::string fleet;           // --fleet: empty: named after the account file's accounts
  std::string planMaxAge;  // --plan-max-age, as given; empty: any age
};

// Reads the flag values by name. Lookup errors of string, integer and list flags leave the
// value empty or zero; a boolean that cannot be read counts as false.
RunOptions readRunOptions(const platform::flags::Command& cmd);

// The account a one-account run works on: the on-premises platform's one id there, else
// --account.
std::string runAccountId(const RunOptions& options);

// What the run works on: the account file when one is given, else the one use case when its
// inventory and id are given, else the account (runAccountId) with its inventories, else
// nothing (an empty --account).
op::RunScope scopeOf(const RunOptions& options);

// Every option but the secrets (API key, password, client secret), as one JSON object; the
// server URL shows no password either. The summary file and the audit log's start record hold it.
void writeRunOptions(platform::json::Writer& w, const RunOptions& options);

// With --detailed-exit-code: the status of a run that ended normally with something left to do.
inline constexpr int kExitLeftToDo = 2;

}  // namespace tarnwick::cmd
