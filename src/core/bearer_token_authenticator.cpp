#include "core/bearer_token_authenticator.h"

#include "core/log.h"
#include "core/sdk_problem.h"
#include "core/token_exchange.h"

namespace tarnwick::core {

namespace http = platform::http;
using platform::Error;

Error BearerTokenAuthenticator::Authenticate(http::HttpRequest& request) {
  auto token = GetToken();
  if (!token) return RepurposeSDKProblem(token.error(), "get-token-fail");
  std::string value = "Bearer " + *token;
  // Checked before the old value goes, so that a refusal leaves the request as it was.
  if (Error err = http::ValidateHeader("Authorization", value))
    return SDKErrorf(err, "", "get-token-fail", coreComponent());
  request.header.Del("Authorization");
  request.header.Set("Authorization", std::move(value));
  sdkLogger().Debug("Authenticated outbound request (type=%s)\n", AuthenticationType().c_str());
  return nullptr;
}

std::shared_ptr<http::Transport> BearerTokenAuthenticator::client() {
  // A transport handed in gets the switch too, so an authenticator told to skip the checks
  // never makes them, whoever built its transport (one built with them off is left as it is).
  std::call_once(clientInit, [this] {
    if (!Client) Client = NewTokenClient(DisableSSLVerification);
    else if (DisableSSLVerification) Client->DisableTLSVerification();
  });
  return Client;
}

const std::string& BearerTokenAuthenticator::getUserAgent() {
  std::call_once(userAgentInit, [this] { userAgent = TokenUserAgent(agentName); });
  return userAgent;
}

}  // namespace tarnwick::core
