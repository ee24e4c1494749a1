// The two checks that guard a migration: the account's catalog migration is completed (once
// per run), and the account's task credentials are set up (per account).
#pragma once

#include <string>

#include "client/auth/vellix_auth_client.h"
#include "platform/error.h"

namespace tarnwick::op {

// Nothing, or the reason the run must not start.
platform::Error Precheck(const std::string& accountId, bool skipCatalogMigrationCheck,
                         const client::auth::VellixAuthClient& client);

// Nothing, or why the account's task credentials are not usable. The on-premises platform's
// account (kOnPremisesAccountId) needs no check.
platform::Error verifyTaskCredentials(const std::string& accountId, const client::auth::VellixAuthClient& client);

}  // namespace tarnwick::op
