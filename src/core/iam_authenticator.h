// Signs requests with a bearer token obtained from an IAM token service for an API key.
// The token is cached; while it is valid every request is signed from the cache. Once 80 %
// of its reported lifetime has passed, one background fetch (at most one per 60 s) replaces
// it; a token within 10 s of its expiry is fetched synchronously, one fetch for all waiting
// tasks. A failed fetch keeps the old token.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/bearer_token_authenticator.h"
#include "core/token_cache.h"
#include "platform/json/read.h"

namespace tarnwick::core {

// The built-in IAM token service, for callers that pass no URL.
inline constexpr const char* kDefaultIamURL = "https://iam.vellix.cloud";

// The cache record; never changed once made.
struct iamTokenData {
  std::string AccessToken;
  std::string RefreshToken;
  int64_t RefreshTime = 0;
  int64_t Expiration = 0;

  // A token counts as expired 10 s before the reported expiry.
  bool isTokenValid() const;
};

// The token service's answer.
struct IamTokenServerResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  int64_t Expiration = 0;
  static const platform::json::Schema<IamTokenServerResponse>& Schema();
};

class IamAuthenticator : public BearerTokenAuthenticator {
 public:
  IamAuthenticator() : BearerTokenAuthenticator("iam-authenticator") {}

  std::string ApiKey;
  std::string RefreshToken;  // guarded by refreshTokenMutex once the authenticator is in use
  std::string URL;
  std::string ClientId;
  std::string ClientSecret;
  std::string Scope;

  std::string AuthenticationType() const override { return AUTHTYPE_IAM; }
  platform::Error Validate() const override;

  platform::Result<std::string> GetToken() override;
  // One exchange with the token service.
  platform::Result<IamTokenServerResponse> RequestToken();

  // The token service base URL, normalised once (default when empty, "/identity/token" cut).
  const std::string& url();
  std::shared_ptr<const iamTokenData> getTokenData() const;
  // Stores the record, and its refresh token for the next exchange.
  void setTokenData(std::shared_ptr<const iamTokenData> data);

 private:
  // One exchange made into a cache record, its refresh token kept for the next exchange.
  platform::Result<std::shared_ptr<const iamTokenData>> fetchTokenData();
  void keepRefreshToken(const std::shared_ptr<const iamTokenData>& data);

  std::once_flag urlInit;
  std::mutex refreshTokenMutex;
  // A failed fetch keeps the old token: it may still serve until it expires.
  TokenCache<iamTokenData> tokenCache{FailedFetch::KeepsToken, [this] { return fetchTokenData(); }};
};

// The cache record for an answer: RefreshTime is Expiration - trunc(0.2 * ExpiresIn). An access
// token with a control character is left out (the record then holds no token), and times that
// make no sense (negative ExpiresIn, a RefreshTime outside the 64-bit range) are left at 0, as
// for an answer without times.
platform::Result<std::shared_ptr<const iamTokenData>> newIamTokenData(const IamTokenServerResponse* answer);

// Fills a builder-made authenticator and validates it.
struct IamAuthenticatorBuilder {
  IamAuthenticator Authenticator;  // the fields to copy into the new authenticator
  platform::Result<std::shared_ptr<IamAuthenticator>> Build() const;
};

// A validated IAM authenticator; failures are relabelled "auth-builder-fail".
platform::Result<std::shared_ptr<IamAuthenticator>> NewIamAuthenticator(
    std::string apiKey, std::string url, std::string clientId, std::string clientSecret,
    bool disableSSLVerification, std::map<std::string, std::string> headers);

}  // namespace tarnwick::core
