// What the two token authenticators (IAM and the platform's) share: the bearer header set from
// the cached token on every request, the transport their token requests go through, and the
// user agent of those requests. Each kind keeps its own token request, its cache record and its
// expiry rules.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/authenticator.h"
#include "platform/http/transport.h"

namespace tarnwick::core {

class BearerTokenAuthenticator : public Authenticator,
                                 public std::enable_shared_from_this<BearerTokenAuthenticator> {
 public:
  bool DisableSSLVerification = false;
  // Extra header fields of every token request.
  std::map<std::string, std::string> Headers;
  // What the token requests go through, handed in by whoever builds the authenticator, built
  // with the settings they need (none: a token client of its own, made at the first request).
  // A background fetch holds the authenticator, so this outlives every request sent through it.
  std::shared_ptr<platform::http::Transport> Client;

  // Sets "Authorization: Bearer <token>" from the cached token.
  platform::Error Authenticate(platform::http::HttpRequest& request) final;

  // The cached token, fetching one first when there is no valid one.
  virtual platform::Result<std::string> GetToken() = 0;

  // The transport of the token requests; certificate checks switched off on it when asked.
  std::shared_ptr<platform::http::Transport> client();
  // "kestro-corvale/<kind>-5.21.0 (system info)", the User-Agent of every token request.
  const std::string& getUserAgent();

 protected:
  // `agentName` names the kind in the user agent of its token requests ("iam-authenticator").
  explicit BearerTokenAuthenticator(const char* agentName) : agentName(agentName) {}

 private:
  const char* const agentName;
  std::once_flag clientInit;
  std::string userAgent;
  std::once_flag userAgentInit;
};

}  // namespace tarnwick::core
