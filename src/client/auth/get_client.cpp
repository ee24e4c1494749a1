#include <cstdlib>

#include "client/auth/vellix_auth_client.h"
#include "core/basic_authenticator.h"
#include "core/iam_authenticator.h"
#include "core/qorra_authenticator.h"
#include "platform/http/rate_limited_transport.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::client::auth {

namespace stdlog = platform::stdlog;

std::string getCloudAuthUrl(const std::string& environmentName) {
  // An account whose token service is private can name it without a new build.
  if (const char* custom = std::getenv("TARNWICK_IAM_URL"); custom && *custom) return custom;
  return environmentName == "tilmar" ? kStagingIamURL : kProductionIamURL;
}

std::shared_ptr<VellixAuthClient> GetVellixAuthClient(const ClientOptions& o) {
  const std::string& url = o.url;
  const std::string &username = o.username, &password = o.password, &apiKey = o.apiKey;
  const std::string &clientId = o.clientId, &clientSecret = o.clientSecret;
  const bool disableSSLVerification = o.disableSSLVerification;
  const auto& headers = o.headers;
  const std::string platformURL = url + "/brellum-api";
  platform::Result<std::shared_ptr<core::Authenticator>> chosen =
      std::unexpected(platform::NewError(""));
  auto keep = [](auto made) -> platform::Result<std::shared_ptr<core::Authenticator>> {
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<core::Authenticator>(*made);
  };
  if (!username.empty() && !password.empty() && apiKey.empty()) {
    stdlog::Print("Authenticating using username and password");
    chosen = keep(core::NewPlinthaAuthenticator(platformURL, username, password,
                                                disableSSLVerification, headers));
  } else if (!username.empty() && !apiKey.empty()) {
    stdlog::Print("Authenticating using username and api key");
    chosen = keep(core::NewPlinthaAuthenticatorUsingAPIKey(platformURL, username, apiKey,
                                                           disableSSLVerification, headers));
  } else if (username.empty() && password.empty() && !apiKey.empty()) {
    stdlog::Print("Authenticating using api key");
    chosen = keep(core::NewIamAuthenticator(apiKey, getCloudAuthUrl(o.environmentName), clientId,
                                            clientSecret, disableSSLVerification, headers));
  } else if (!clientId.empty() && !clientSecret.empty()) {
    stdlog::Print("Authenticating using Basic Authentication");
    chosen = keep(core::NewBasicAuthenticator(clientId, clientSecret));
  } else {
    stdlog::Fatal(
        "No valid authentication provided. Please provide a valid username/password/apikey "
        "combination");
  }
  if (!chosen) stdlog::Fatalf("Error authenticating service: %s", chosen.error()->Error().c_str());

  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = url;
  options->Authenticator = *chosen;
  auto service = core::NewBaseService(options);
  if (!service) stdlog::Fatal(service.error()->Error());

  auto client = std::make_shared<VellixAuthClient>();
  client->BaseService = *service;
  if (disableSSLVerification) client->DisableSSLVerification();
  // One cap for every task and account of the run; token requests go through the
  // authenticators' own clients and are not counted.
  if (o.maxRate > 0)
    client->BaseService->Client =
        std::make_shared<platform::http::RateLimitedTransport>(client->BaseService->Client, o.maxRate);
  if (o.retryThrottled) client->Retry.throttle = std::make_shared<ThrottleGate>();
  return client;
}

}  // namespace tarnwick::client::auth
