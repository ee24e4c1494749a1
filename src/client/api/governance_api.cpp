/*
 * Turns each governance operation into one HTTP request and one typed result. Apart from the
 * heartbeat, the operations build an escaped path and hand it to the Call template, which runs the
 * request executor, logs a failure and decodes the body into the record type asked for. The
 * listings decode while they download and can be abandoned on an interrupt; the other operations
 * decode a complete body. Nothing is kept between calls: the client and the optional facts and
 * beforeSend come from the caller.
 */
#include "client/api/governance_api.h"

#include <optional>

#include "client/decoding_sink.h"
#include "client/request_executor.h"
#include "platform/json/read.h"
#include "platform/stdlog/stdlog.h"
#include "platform/url/url.h"

namespace tarnwick::client::api {

namespace stdlog = platform::stdlog;
using platform::url::EscapeValue;

namespace {

// How an answer is decoded: after it is whole, or while it downloads (the listings, which may
// be a gigabyte: decoding then overlaps the download).
enum class Decoding { WhenWhole, WhileArriving };

// The common flow: send, log and return any error, decode, log and return a decoding error.
template <class R>
Result<R> Call(const std::string& path, const char* method, const auth::VellixAuthClient& client,
               Decoding decoding = Decoding::WhenWhole, OnInterrupt onInterrupt = OnInterrupt::Finish,
               CallFacts* facts = nullptr, const BeforeSend& beforeSend = {}) {
  // Declared ahead of the request because the executor gets a raw pointer to it, and it must live
  // on until Finish below.
  std::optional<DecodingSink<R>> sink;  // only where it is used: the migrate calls are many
  if (decoding == Decoding::WhileArriving) sink.emplace();
  ExecutorResult sent =
      executeRequestJson(path, method, "", nullptr, client, sink ? &*sink : nullptr, onInterrupt, beforeSend);
  // Copied out before the error test, so the caller gets the facts of a failed call too.
  if (facts) *facts = std::move(sent.facts);
  if (sent.error) {
    stdlog::Print(sent.error->Error());
    return std::unexpected(sent.error);
  }
  // Having a sink doesn't mean it was used: body_in_sink tells where the body went, and a body
  // left in sent.body is decoded whole, even for a listing.
  R record;
  // The records of a listing point into its body instead of copying each string out of it.
  platform::Error err = sent.body_in_sink && sink
                            ? sink->Finish(record)
                            : platform::json::DecodeShared(
                                  std::make_shared<const platform::memory::Buffer>(std::move(sent.body)), record);
  if (err) {
    stdlog::Print(err->Error());
    return std::unexpected(err);
  }
  return record;
}

}  // namespace

// Escapes piece by piece, so that the commas stay separators. For "ab,c" the first comma is at 2,
// giving "ab" and start 3; the next search finds none, and "c" ends the list.
std::string EscapeIdList(const std::string& ids) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t comma = ids.find(',', start);
    // Without a further comma the length is npos minus start, still huge, and substr cuts it to
    // the rest of the string.
    out += EscapeValue(ids.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    out += ',';
    // After a trailing comma start equals ids.size(), which substr accepts, giving an empty last
    // piece.
    start = comma + 1;
  }
}

// Doesn't go through Call, since callers get one fixed message here while the executor's own error
// goes only to the log.
Result<models::Heartbeat> GetVellixHeartbeat(const auth::VellixAuthClient& client) {
  ExecutorResult sent = executeRequestJson("/v1/aigov/vellix/heartbeat", "GET", "", nullptr, client);
  if (sent.error) {
    stdlog::Print(sent.error->Error());
    return std::unexpected(platform::NewError("unable to get version of Vellix"));
  }
  models::Heartbeat heartbeat;
  if (platform::json::Decode(sent.body, heartbeat)) {
    stdlog::Printf("Heartbeat returned: %s", heartbeat.Quoted().c_str());
    return std::unexpected(platform::NewError("unable to get version of Vellix"));
  }
  return heartbeat;
}

Result<models::CatalogMigrationResponse> GetCatalogMigrationStatus(const std::string& accountId,
                                                                   const auth::VellixAuthClient& client) {
  if (accountId.empty()) {
    return std::unexpected(platform::NewError("account ID must be provided to get migration status"));
  }
  return Call<models::CatalogMigrationResponse>(
      "/v1/aigov/vellix/migration/status?bss_account_id=" + EscapeValue(accountId), "GET", client);
}

Result<models::SetupStatus> GetCompleteSetupStaus(const std::string& accountId,
                                                  const auth::VellixAuthClient& client) {
  return Call<models::SetupStatus>(
      "/v1/aigov/vellix/complete_setup?bss_account_id=" + EscapeValue(accountId), "GET", client);
}

Result<std::vector<models::UsecaseMigrationData>> PopulateMigrationUsecases(
    const std::string& accountId, const auth::VellixAuthClient& client) {
  auto all = Call<models::AllUsecaseMigrationData>(
      "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + EscapeValue(accountId), "GET", client,
      Decoding::WhileArriving, OnInterrupt::Abandon);
  // Call has already logged this error; it is passed on unchanged so that the caller can still
  // recognise an interrupted call.
  if (!all) return std::unexpected(all.error());
  return std::move(all->Results);
}

Result<std::vector<models::UsecaseMigrationData>> PopulateMigrationUsecasesInInventories(
    const std::string& inventoryIds, const std::string& accountId, const auth::VellixAuthClient& client) {
  auto all = Call<models::AllUsecaseMigrationData>(
      "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + EscapeValue(accountId) +
          "&inventory_ids=" + EscapeIdList(inventoryIds),
      "GET", client, Decoding::WhileArriving, OnInterrupt::Abandon);
  if (!all) return std::unexpected(all.error());
  return std::move(all->Results);
}

Result<models::MigrateUsecaseStatus> MigrateUsecase(const std::string& usecaseId, const std::string& catalogId,
                                                    const std::string& accountId,
                                                    const auth::VellixAuthClient& client, CallFacts* facts,
                                                    const BeforeSend& beforeSend) {
  // The inventory comes before the use case in the path, the reverse of the parameter order; both
  // are strings, so a swap would compile.
  return Call<models::MigrateUsecaseStatus>("/v1/aigov/inventories/" + EscapeValue(catalogId) +
                                                "/ai_usecases/" + EscapeValue(usecaseId) +
                                                "/migrate?bss_account_id=" + EscapeValue(accountId),
                                            "POST", client, Decoding::WhenWhole, OnInterrupt::Finish, facts, beforeSend);
}

}  // namespace tarnwick::client::api
