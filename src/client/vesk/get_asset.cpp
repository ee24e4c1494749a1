/*
 * Fetches one asset through the shared request executor and decodes the JSON answer into a model,
 * logging a failure of either step before returning it.
 */
#include "client/vesk/get_asset.h"

#include "client/request_executor.h"
#include "platform/json/read.h"
#include "platform/stdlog/stdlog.h"
#include "platform/url/url.h"

namespace tarnwick::client::vesk {

using platform::url::EscapeValue;

platform::Result<models::Asset> GetAsset(const std::string& assetId, const std::string& containerId,
                                         const std::string& containerType, const std::string& accountId,
                                         const auth::VellixAuthClient& client) {
  // The container type is itself the parameter's name: type "space_id" with id "s1" gives
  // "?space_id=s1".
  std::string path = "/v2/assets/" + EscapeValue(assetId) + "?" + EscapeValue(containerType) + "=" +
                     EscapeValue(containerId) + "&bss_account_id=" + EscapeValue(accountId);
  ExecutorResult sent = executeRequestJson(path, "GET", "", nullptr, client);
  // Covers a body that broke off while being read as well as a status of 400 or above, so neither
  // reaches the decoder.
  if (sent.error) {
    platform::stdlog::Print(sent.error->Error());
    return std::unexpected(sent.error);
  }
  models::Asset asset;
  if (platform::Error err = platform::json::Decode(sent.body, asset)) {
    platform::stdlog::Print(err->Error());
    return std::unexpected(err);  // nothing of a partial decoding is handed on
  }
  return asset;
}

}  // namespace tarnwick::client::vesk
