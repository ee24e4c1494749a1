// The catalog asset lookup: reads one asset (a use case) from the catalog asset service.
#pragma once

#include <string>

#include "client/auth/vellix_auth_client.h"
#include "client/models/asset.h"
#include "platform/error.h"

namespace tarnwick::client::vesk {

// GET /v2/assets/{assetId}?{containerType}={containerId}&bss_account_id={accountId}.
platform::Result<models::Asset> GetAsset(const std::string& assetId, const std::string& containerId,
                                         const std::string& containerType, const std::string& accountId,
                                         const auth::VellixAuthClient& client);

}  // namespace tarnwick::client::vesk
