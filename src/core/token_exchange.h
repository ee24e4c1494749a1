// What the two token authenticators share: their own HTTP client, the one exchange with a
// token service (with redacted debug dumps), and the turning of a refusal into an
// authentication error.
#pragma once

#include <memory>
#include <string>

#include "core/authentication_error.h"
#include "core/sdk_problem.h"
#include "platform/http_client.h"

namespace tarnwick::core {

// A client for token requests: 30 s per request; certificate checks off when asked.
std::shared_ptr<platform::http::HttpClient> NewTokenClient(bool disableSSLVerification);

// Debug texts of one kind of token exchange.
struct TokenExchangeLabels {
  const char* invoking;             // "Invoking IAM 'get token' operation: %s"
  const char* returned;             // "Returned from IAM 'get token' operation, received status code %d"
  const char* transportDiscriminator;  // "request-error"
};

// Sends the token request, writing the redacted dumps and debug lines when the core logger
// admits debug lines. A transport failure becomes an SDKProblem with the given discriminator.
platform::Result<platform::http::HttpResponse> ExchangeToken(platform::http::HttpClient& client,
                                                              platform::http::HttpRequest& request,
                                                              const TokenExchangeLabels& labels);

// The authentication error for an answer outside 200..299: its summary is the raw body when
// the core kept one, else the summary the core derived.
std::shared_ptr<AuthenticationError> TokenRefusal(const platform::http::HttpResponse& response,
                                                  const std::string& operationID,
                                                  std::shared_ptr<ProblemComponent> component);

// The user agent of a token authenticator: "kestro-corvale/<name>-5.21.0 (system info)".
std::string TokenUserAgent(const std::string& authenticatorName);

}  // namespace tarnwick::core
