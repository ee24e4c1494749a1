// What the two token authenticators share: the client their token requests go through, the
// one exchange with a token service (with redacted debug dumps), and the turning of a refusal
// into an authentication error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/authentication_error.h"
#include "core/sdk_problem.h"
#include "platform/http/client.h"
#include "platform/http/transport.h"

namespace tarnwick::core {

// The transport for token requests, made by whoever builds a token authenticator: its own
// libcurl client, apart from the service's, with 30 s per request (the service's client has no
// overall limit); certificate checks off when asked; the certificate authorities of a PEM bundle
// or a hashed directory trusted in place of the system's store when either is given, so that
// token requests trust what the service requests trust.
std::shared_ptr<platform::http::HttpClient> NewTokenClient(bool disableSSLVerification, std::string caFile = "",
                                                           std::string caPath = "");

// Debug texts of one kind of token exchange.
struct TokenExchangeLabels {
  const char* invoking;             // "Invoking IAM 'get token' operation: %s"
  const char* returned;             // "Returned from IAM 'get token' operation, received status code %d"
  const char* transportDiscriminator;  // "request-error"
};

// Sends the token request, writing the redacted dumps and debug lines when the core logger
// admits debug lines. A transport failure becomes an SDKProblem with the given discriminator.
platform::Result<platform::http::HttpResponse> ExchangeToken(platform::http::Transport& transport,
                                                              platform::http::HttpRequest& request,
                                                              const TokenExchangeLabels& labels);

// The authentication error for an answer outside 200..299: its summary is the raw body when
// the core kept one, else the summary the core derived.
std::shared_ptr<AuthenticationError> TokenRefusal(const platform::http::HttpResponse& response,
                                                  const std::string& operationID,
                                                  std::shared_ptr<ProblemComponent> component);

// Whether the text holds a control character (below 0x20, or 0x7F). A token is sent as it is in
// the Authorization header of every service request, so a token with one is no token at all.
bool HasControlCharacter(std::string_view text);

// When a token that expires at `expiration` after a lifetime of `lifetime` seconds is refreshed:
// expiration - trunc(0.2 * lifetime), the product in double precision, so that the refresh comes
// once 80 % of the lifetime has passed. Nothing when the lifetime is negative (the refresh would
// come after the expiry) or the time does not fit in 64 bits.
std::optional<int64_t> RefreshTimeOf(int64_t expiration, int64_t lifetime);

// The user agent of a token authenticator: "kestro-corvale/<name>-5.21.0 (system info)".
std::string TokenUserAgent(const std::string& authenticatorName);

}  // namespace tarnwick::core
