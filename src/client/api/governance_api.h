// The six operations of the governance service REST API that the tool needs. Each builds its
// path (every value percent-encoded for its place), sends it through the request executor,
// decodes the answer and logs the message of any error before returning it.
#pragma once

#include <string>
#include <vector>

#include "client/auth/vellix_auth_client.h"
#include "client/models/governance.h"
#include "client/request_executor.h"
#include "platform/error.h"

namespace tarnwick::client::api {

using platform::Result;

// Proves the connection. Any failure comes back as "unable to get version of Vellix".
Result<models::Heartbeat> GetVellixHeartbeat(const auth::VellixAuthClient& client);
// The account's catalog migration status; an empty account id is refused without a request.
Result<models::CatalogMigrationResponse> GetCatalogMigrationStatus(const std::string& accountId,
                                                                   const auth::VellixAuthClient& client);
// Whether the account's task credentials are set up.
Result<models::SetupStatus> GetCompleteSetupStaus(const std::string& accountId,
                                                  const auth::VellixAuthClient& client);
// Every use case of the account that still needs migrating. An interrupt abandons the listing
// while it downloads: the error is then a client::InterruptedCall.
Result<std::vector<models::UsecaseMigrationData>> PopulateMigrationUsecases(
    const std::string& accountId, const auth::VellixAuthClient& client);
// The same for the given inventories (ids joined by ",").
Result<std::vector<models::UsecaseMigrationData>> PopulateMigrationUsecasesInInventories(
    const std::string& inventoryIds, const std::string& accountId, const auth::VellixAuthClient& client);
// Asks the service to migrate one use case; catalogId is the inventory that holds it. `facts`,
// when given, receives how the call went (attempts, status, request id), whatever its outcome;
// `beforeSend`, when given, runs before each attempt goes out (see BeforeSend).
Result<models::MigrateUsecaseStatus> MigrateUsecase(const std::string& usecaseId, const std::string& catalogId,
                                                    const std::string& accountId,
                                                    const auth::VellixAuthClient& client,
                                                    CallFacts* facts = nullptr, const BeforeSend& beforeSend = {});

// Percent-encodes each id of a comma-joined list, keeping the commas.
std::string EscapeIdList(const std::string& ids);

}  // namespace tarnwick::client::api
