// Signs requests with a bearer token (a JSON Web Token) that the on-premises platform's
// authorization endpoint issues for a user name with a password or an API key. Expiry and
// refresh time come from the token's own "exp" and "iat" claims; the token is used up to the
// second before "exp". Unlike the IAM authenticator, every failed fetch empties the cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/bearer_token_authenticator.h"
#include "core/token_cache.h"
#include "platform/json/read.h"

namespace tarnwick::core {

// The cache record; never changed once made.
struct qorraTokenData {
  std::string AccessToken;
  int64_t RefreshTime = 0;
  int64_t Expiration = 0;

  // Valid up to the second before the expiry.
  bool isTokenValid() const;
};

struct qorraTokenServerResponse {
  std::string Token;
  std::string MessageCode;
  std::string Message;
  static const platform::json::Schema<qorraTokenServerResponse>& Schema();
};

struct coreJWTClaims {
  int64_t ExpiresAt = 0;
  int64_t IssuedAt = 0;
  static const platform::json::Schema<coreJWTClaims>& Schema();
};

class PlinthaAuthenticator : public BearerTokenAuthenticator {
 public:
  PlinthaAuthenticator() : BearerTokenAuthenticator("qorra-authenticator") {}

  std::string URL;
  std::string Username;
  std::string Password;
  std::string APIKey;

  std::string AuthenticationType() const override { return AUTHTYPE_QORRA; }
  platform::Error Validate() const override;

  platform::Result<std::string> GetToken() override;

  std::shared_ptr<const qorraTokenData> getTokenData() const;
  void setTokenData(std::shared_ptr<const qorraTokenData> data);
  platform::Result<qorraTokenServerResponse> requestToken();

 private:
  // One exchange made into a cache record.
  platform::Result<std::shared_ptr<const qorraTokenData>> fetchTokenData();

  TokenCache<qorraTokenData> tokenCache{FailedFetch::EmptiesCache, [this] { return fetchTokenData(); }};
};

// The cache record for an answer: RefreshTime is exp - trunc(0.2 * (exp - iat)). A token with a
// control character ("bad-token-chars") and one whose exp lies before its iat or whose lifetime
// does not fit in 64 bits ("bad-token-times") are refused.
platform::Result<std::shared_ptr<const qorraTokenData>> newQorraTokenData(const qorraTokenServerResponse& answer);
// The claims of a token's payload; the signature is not verified.
platform::Result<coreJWTClaims> parseJWT(const std::string& token);
// The bytes of one token segment: URL-safe Base64, its padding optional ("bad-claim-seg").
platform::Result<std::string> decodeSegment(const std::string& segment);

// The three ways to make one; failures carry the discriminator of the one called.
platform::Result<std::shared_ptr<PlinthaAuthenticator>> NewPlinthaAuthenticator(
    std::string url, std::string username, std::string password, bool disableSSLVerification,
    std::map<std::string, std::string> headers);
platform::Result<std::shared_ptr<PlinthaAuthenticator>> NewPlinthaAuthenticatorUsingPassword(
    std::string url, std::string username, std::string password, bool disableSSLVerification,
    std::map<std::string, std::string> headers);
platform::Result<std::shared_ptr<PlinthaAuthenticator>> NewPlinthaAuthenticatorUsingAPIKey(
    std::string url, std::string username, std::string apiKey, bool disableSSLVerification,
    std::map<std::string, std::string> headers);

}  // namespace tarnwick::core
