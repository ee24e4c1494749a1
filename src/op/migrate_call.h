// One migrate call: the request through the client, the use case's outcome from the answer,
// its log line ("SUCCESS::", "WARNING::", "ERROR::") and its answer file.
#pragma once

#include <string>

#include "client/auth/vellix_auth_client.h"
#include "client/request_executor.h"
#include "op/engine_audit.h"
#include "op/report_files.h"
#include "platform/error.h"

namespace tarnwick::op {

// Calls the service for one use case, sets the result's outcome, logs it and saves the answer.
// `call`, when given, receives how the call went; `beforeSend`, when given, runs before each
// attempt goes out. A call whose first attempt `beforeSend` refused never went out: it sets
// `call->notSent` and leaves the result, the log and the answer file alone.
platform::Error migrateUsecase(const std::string& usecaseId, const std::string& inventoryId,
                               const std::string& accountId, UsecaseMigrationResult& usecaseResult,
                               const client::auth::VellixAuthClient& client, MigrateCallRecord* call = nullptr,
                               const client::BeforeSend& beforeSend = {});

}  // namespace tarnwick::op
