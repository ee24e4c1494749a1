#include <cstdlib>

#include "client/auth/vellix_auth_client.h"
#include "core/basic_authenticator.h"
#include "core/iam_authenticator.h"
#include "core/qorra_authenticator.h"
#include "core/token_exchange.h"
#include "platform/http/client.h"
#include "platform/http/rate_limited_transport.h"
#include "platform/stdlog/stdlog.h"
#include "platform/url/credential_url.h"

namespace tarnwick::client::auth {

namespace stdlog = platform::stdlog;

std::string getCloudAuthUrl(const std::string& environmentName) {
  // An account whose token service is private can name it without a new build.
  // A value without a scheme means https, as --server does; the run refuses plain http to a
  // host off this machine before any request.
  if (const char* custom = std::getenv("TARNWICK_IAM_URL"); custom && *custom)
    return platform::url::CredentialURL(custom, "TARNWICK_IAM_URL", "the API key").value_or(custom);
  return environmentName == "tilmar" ? kStagingIamURL : kProductionIamURL;
}

namespace {

// The transport of the service requests, built once with its final settings: the tool named in
// every request (so that the service's logs and rate limits can tell it from anything else), the
// run's certificate authorities and certificate switch, and with --max-rate one cap for every
// task and account of the run. Only this transport is capped: the token requests go through the
// bare token transport handed to the authenticator, so they are neither counted nor held back.
std::shared_ptr<platform::http::Transport> NewServiceTransport(const ClientOptions& o) {
  platform::http::ClientSettings settings;
  settings.user_agent = o.userAgent;
  settings.ca_file = o.caFile;
  settings.ca_path = o.caPath;
  settings.verify_tls = !o.disableSSLVerification;
  auto client = std::make_shared<platform::http::HttpClient>(std::move(settings));
  if (o.maxRate <= 0) return client;
  return std::make_shared<platform::http::RateLimitedTransport>(std::move(client), o.maxRate);
}

}  // namespace

std::shared_ptr<VellixAuthClient> GetVellixAuthClient(const ClientOptions& o) {
  const std::string platformURL = o.url + "/brellum-api";
  platform::Result<std::shared_ptr<core::Authenticator>> chosen =
      std::unexpected(platform::NewError(""));
  auto keep = [](auto made) -> platform::Result<std::shared_ptr<core::Authenticator>> {
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<core::Authenticator>(*made);
  };
  // A token authenticator's requests go through a transport handed to it here, before its first
  // request, built once with what they need: a libcurl client of its own, not the service's (see
  // NewTokenClient), trusting what the service requests trust, and never behind --max-rate (see
  // NewServiceTransport).
  auto keepToken = [&](auto made) {
    if (made) (*made)->Client = core::NewTokenClient(o.disableSSLVerification, o.caFile, o.caPath);
    return keep(std::move(made));
  };
  if (!o.username.empty() && !o.password.empty() && o.apiKey.empty()) {
    stdlog::Print("Authenticating using username and password");
    chosen = keepToken(core::NewPlinthaAuthenticator(platformURL, o.username, o.password,
                                                     o.disableSSLVerification, o.headers));
  } else if (!o.username.empty() && !o.apiKey.empty()) {
    stdlog::Print("Authenticating using username and api key");
    chosen = keepToken(core::NewPlinthaAuthenticatorUsingAPIKey(platformURL, o.username, o.apiKey,
                                                                o.disableSSLVerification, o.headers));
  } else if (o.username.empty() && o.password.empty() && !o.apiKey.empty()) {
    stdlog::Print("Authenticating using api key");
    chosen = keepToken(core::NewIamAuthenticator(o.apiKey, getCloudAuthUrl(o.environmentName), o.clientId,
                                                 o.clientSecret, o.disableSSLVerification, o.headers));
  } else if (!o.clientId.empty() && !o.clientSecret.empty()) {
    stdlog::Print("Authenticating using Basic Authentication");
    chosen = keep(core::NewBasicAuthenticator(o.clientId, o.clientSecret));
  } else {
    stdlog::Fatal(
        "No valid authentication provided. Please provide a valid username/password/apikey "
        "combination");
  }
  if (!chosen) stdlog::Fatalf("Error authenticating service: %s", chosen.error()->Error().c_str());

  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = o.url;
  options->Authenticator = *chosen;
  auto service = core::NewBaseService(options, NewServiceTransport(o));
  if (!service) stdlog::Fatal(service.error()->Error());

  auto client = std::make_shared<VellixAuthClient>();
  client->BaseService = *service;
  if (o.retryThrottled) client->Retry.throttle = std::make_shared<ThrottleGate>();
  return client;
}

}  // namespace tarnwick::client::auth
