/*
 * Asks the governance API two questions before a migration and turns each answer into null or an
 * error. An API call that fails is logged and its error handed back unchanged, so a question
 * without an answer stops the caller just as a negative answer does.
 */
#include "op/precheck.h"

#include "client/api/governance_api.h"
#include "op/account_id.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;

platform::Error Precheck(const std::string& accountId, bool skipCatalogMigrationCheck,
                         const client::auth::VellixAuthClient& client) {
  if (skipCatalogMigrationCheck) return nullptr;
  stdlog::Print("check if catalog migration has been completed");
  auto status = client::api::GetCatalogMigrationStatus(accountId, client);
  if (!status) {
    stdlog::Printf("Error fetching migration status: %s", status.error()->Error().c_str());
    return status.error();
  }
  // The match is exact: a status spelled "Completed", or an empty one, refuses the run.
  if (status->MigrationStatus == "completed") return nullptr;
  return platform::NewError("catalog migration has not been completed");
}

platform::Error verifyTaskCredentials(const std::string& accountId, const client::auth::VellixAuthClient& client) {
  if (accountId == kOnPremisesAccountId) return nullptr;
  stdlog::Printf("verify if task credentials has been setup for the account: %s\n", accountId.c_str());
  auto setup = client::api::GetCompleteSetupStaus(accountId, client);
  if (!setup) {
    stdlog::Print(setup.error()->Error());
    return setup.error();
  }
  // The call succeeding is not enough: the setup it reports must itself be true.
  if (!setup->Status) {
    return platform::NewError("task credentials service id has not been setup for account " + accountId);
  }
  stdlog::Printf("task credentials verified for account: %s\n", accountId.c_str());
  return nullptr;
}

}  // namespace tarnwick::op
