/*
 * Sends one use case to the service and turns the answer into an outcome in the caller's result, a
 * log line and an answer file, in that order. A failed call is recorded as an outcome and not
 * returned as an error. The returned error means either that the call never went out or that the
 * answer file could not be written.
 */
#include "op/migrate_call.h"

#include "client/api/governance_api.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;
using platform::Error;

Error migrateUsecase(const std::string& usecaseId, const std::string& inventoryId, const std::string& accountId,
                     UsecaseMigrationResult& usecaseResult, const client::auth::VellixAuthClient& client,
                     MigrateCallRecord* call, const client::BeforeSend& beforeSend) {
  auto answer = client::api::MigrateUsecase(usecaseId, inventoryId, accountId, client,
                                            call ? &call->facts : nullptr, beforeSend);
  // Not a single attempt went out: nothing happened to the use case, and nothing is reported.
  if (!answer && call && call->facts.attempts == 0 && platform::FindInChain<client::NotSent>(answer.error())) {
    // Without a `call` there is no attempt count to go by, so a refused first attempt then goes on
    // below and is reported as Failed.
    call->notSent = true;
    return answer.error();
  }
  // After an error this stays default-made; the writer below gets the error beside it.
  client::models::MigrateUsecaseStatus result = answer ? *answer : client::models::MigrateUsecaseStatus{};
  Error apiErr = answer ? nullptr : answer.error();
  const char* name = usecaseResult.usecaseName.c_str();
  if (apiErr) {
    usecaseResult.SetOutcome(OutcomeKind::Failed, apiErr->Error());
    stdlog::Printf("ERROR::Usecase: %s migration failed\n", name);
  } else if (result.Status == "incomplete") {
    std::string messages;
    // An absent list leaves the text empty; messages "a" and "b" give "a; b".
    for (const auto& e : result.Errors.value_or(std::vector<client::models::MigrateUsecaseErrors>{}))
      messages += (messages.empty() ? "" : "; ") + e.Error.Message;
    usecaseResult.SetOutcome(OutcomeKind::PartiallyMigrated, std::move(messages));
    stdlog::Printf("WARNING::Usecase: %s partially migrated\n", name);
  } else if (result.Status == "complete") {
    usecaseResult.SetOutcome(OutcomeKind::Migrated);
    stdlog::Printf("SUCCESS::Usecase: %s successfully migrated\n", name);
  } else {
    // A status that is neither known word counts as a failure.
    usecaseResult.SetOutcome(OutcomeKind::Failed, "the service answered with status \"" + result.Status + "\"");
    stdlog::Printf("ERROR::Usecase: %s migration failed\n", name);
  }
  // Failed calls are saved too.
  if (Error err = writeAPIResultToFile(usecaseId, inventoryId, accountId, result, apiErr,
                                       call ? &call->answerSha256 : nullptr)) {
    stdlog::Printf("error saving migration result to file: %s", err->Error().c_str());
    return err;
  }
  return nullptr;
}

}  // namespace tarnwick::op
