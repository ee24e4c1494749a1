// The three migration scopes: one account (all its use cases or those of given inventories),
// a file of accounts processed one after another, and one single use case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/auth/vellix_auth_client.h"
#include "op/account_file.h"
#include "op/account_id.h"
#include "op/migration_options.h"
#include "platform/error.h"

namespace tarnwick::op {

using client::auth::VellixAuthClient;

platform::Error UsecaseMigrationForAccount(const std::string& accountId, const std::vector<std::string>& inventoryIds,
                                           const MigrationOptions& options, const VellixAuthClient& client);

// Reads the file line by line; each line that ends in a 32-character account id runs as one
// account. A failing account is logged and the next line follows. A line longer than 64 KiB
// or a read error stops the file with an error naming the line.
platform::Error UsecaseMigrationForAllAccounts(const std::string& filepath, const MigrationOptions& options,
                                               const VellixAuthClient& client);

// Migrates one use case, read as a catalog asset, with one task (the thread count is not read).
platform::Error UsecaseMigration(const std::string& usecaseId, const std::string& inventoryId,
                                 const std::string& accountId, const MigrationOptions& options,
                                 const VellixAuthClient& client);

// What one run works on, chosen once (from the flags) for the migration and for the plan that
// records it alike: one account, all its use cases or those of some inventories; an account
// file; one use case. None: no account was named (an empty --account), so nothing runs.
struct RunScope {
  enum class Kind { None, Account, AccountFile, Usecase };
  Kind kind = Kind::None;
  std::string accountId;                  // Account, Usecase
  std::vector<std::string> inventoryIds;  // Account: only these inventories' use cases
  std::string filePath;                   // AccountFile
  std::string inventoryId, usecaseId;     // Usecase
};

// Runs the scope's migration: the one of the three above that it names (nothing for None).
platform::Error MigrateScope(const RunScope& scope, const MigrationOptions& options, const VellixAuthClient& client);

}  // namespace tarnwick::op
