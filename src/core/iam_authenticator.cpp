/*
 * Obtains, caches and renews IAM access tokens for the bearer header that the base class sets.
 * GetToken goes to the token cache, which calls fetchTokenData when it needs a new token; that
 * runs one exchange in RequestToken, turns the answer into an immutable record and keeps its
 * refresh token for the next exchange. Fetches may run in the background, so RefreshToken is read
 * and replaced under a mutex, while the other settings must be in place before first use. The
 * builder copies settings into a fresh authenticator and validates it before handing it out.
 */
#include "core/iam_authenticator.h"

#include <optional>

#include "core/basic_authenticator.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/request_builder.h"
#include "core/sdk_problem.h"
#include "core/token_exchange.h"

namespace tarnwick::core {

using platform::Error;

namespace {

constexpr const char* kTokenPath = "/identity/token";

}  // namespace

const platform::json::Schema<IamTokenServerResponse>& IamTokenServerResponse::Schema() {
  using R = IamTokenServerResponse;
  // Made once, on first use, and deliberately not freed: a fetch still running while the process
  // shuts down can go on using it.
  static const auto& schema = *new platform::json::Schema<R>{
      "IamTokenServerResponse",
      {platform::json::Field("access_token", &R::AccessToken),
       platform::json::Field("refresh_token", &R::RefreshToken),
       platform::json::Field("token_type", &R::TokenType),
       platform::json::Field("expires_in", &R::ExpiresIn),
       platform::json::Field("expiration", &R::Expiration)}};
  return schema;
}

bool iamTokenData::isTokenValid() const {
  // An expiry too far in the past to take the margin off is long gone.
  std::optional<int64_t> deadline = SubtractSeconds(Expiration, 10);
  // With Expiration 1000 the deadline is 990: the token is valid at 989 and no longer at 990. A
  // record whose times were left at 0 has the deadline -10, so it is already expired by any
  // present-day clock.
  return !AccessToken.empty() && deadline && GetCurrentTime() < *deadline;
}

platform::Result<std::shared_ptr<const iamTokenData>> newIamTokenData(const IamTokenServerResponse* answer) {
  if (!answer) {
    return std::unexpected(SDKErrorf(platform::NewError("Error while trying to parse access token!"),
                                     "", "token-parse", coreComponent()));
  }
  auto data = std::make_shared<iamTokenData>();
  if (HasControlCharacter(answer->AccessToken)) {
    // Left empty, it fails like an answer without a token, and never reaches a header.
    sdkLogger().Debug("The token service's access token holds control characters; it is not used");
  } else {
    data->AccessToken = answer->AccessToken;
  }
  data->RefreshToken = answer->RefreshToken;
  // Times that make no sense (a negative lifetime, a refresh time beyond the 64-bit range) leave
  // both at 0, as for an answer without times: the token serves this call and is fetched again
  // on the next.
  if (std::optional<int64_t> refresh = RefreshTimeOf(answer->Expiration, answer->ExpiresIn)) {
    // Both times are set together or not at all. With Expiration 10000 and ExpiresIn 3600, a fifth
    // of the lifetime is 720, so the refresh time is 9280.
    data->Expiration = answer->Expiration;
    data->RefreshTime = *refresh;
  }
  return data;
}

Error IamAuthenticator::Validate() const {
  auto fail = [](const std::string& message, const char* discriminator) -> Error {
    return SDKErrorf(platform::NewError(message), "", discriminator, coreComponent());
  };
  // One of the two is enough, and having both passes too; RequestToken then uses the API key.
  if (ApiKey.empty() && RefreshToken.empty())
    return fail(ExclusivePropertiesMessage("ApiKey", "RefreshToken"), "exc-props");
  if (!ApiKey.empty() && HasBadFirstOrLastChar(ApiKey)) return fail(InvalidPropertyMessage("ApiKey"), "bad-prop");
  // The client id and secret are optional, but only as a pair: with one of them alone,
  // RequestToken would send no client credentials at all.
  if (ClientId.empty() && ClientSecret.empty()) return nullptr;
  if (ClientId.empty()) return fail(RequiredPropertyMessage("ClientId"), "missing-id");
  if (ClientSecret.empty()) return fail(RequiredPropertyMessage("ClientSecret"), "missing-secret");
  return nullptr;
}

// RequestToken appends kTokenPath to this base, so a URL given with that path has it cut off here;
// otherwise the path would appear twice. The work is done once, under the once flag, because
// concurrent callers share the URL field; a URL assigned after the first call is not normalised.
const std::string& IamAuthenticator::url() {
  std::call_once(urlInit, [this] {
    if (URL.empty()) URL = kDefaultIamURL;
    else if (URL.ends_with(kTokenPath)) URL.resize(URL.size() - std::string_view(kTokenPath).size());
  });
  return URL;
}

std::shared_ptr<const iamTokenData> IamAuthenticator::getTokenData() const { return tokenCache.getTokenData(); }

void IamAuthenticator::setTokenData(std::shared_ptr<const iamTokenData> data) {
  // This must come before the next line, which moves the pointer away and would leave nothing to
  // read the refresh token from.
  keepRefreshToken(data);
  tokenCache.setTokenData(std::move(data));
}

void IamAuthenticator::keepRefreshToken(const std::shared_ptr<const iamTokenData>& data) {
  if (!data) return;
  std::lock_guard lock(refreshTokenMutex);
  RefreshToken = data->RefreshToken;
}

// shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns the authenticator, so
// one made on the stack cannot fetch tokens this way.
platform::Result<std::string> IamAuthenticator::GetToken() { return tokenCache.GetToken(shared_from_this()); }

platform::Result<std::shared_ptr<const iamTokenData>> IamAuthenticator::fetchTokenData() {
  auto answer = RequestToken();
  if (!answer) return std::unexpected(answer.error());
  auto data = newIamTokenData(&*answer);
  if (!data) return std::unexpected(data.error());
  // Reached only after a successful exchange, so a failed one leaves the earlier refresh token in
  // place for the next attempt.
  keepRefreshToken(*data);
  return data;
}

platform::Result<IamTokenServerResponse> IamAuthenticator::RequestToken() {
  RequestBuilder builder("POST");
  if (Error err = builder.ResolveRequestURL(url(), kTokenPath))
    return std::unexpected(RepurposeSDKProblem(err, "url-resolve-error"));
  builder.Header.Set("Content-Type", "application/x-www-form-urlencoded");
  builder.Header.Set("Accept", "application/json");
  builder.Header.Set("User-Agent", getUserAgent());
  builder.AddFormData("response_type", "", "", std::string("cloud_iam"));
  std::string refreshToken;
  {
    std::lock_guard lock(refreshTokenMutex);  // a background fetch may keep a new one meanwhile
    refreshToken = RefreshToken;
  }
  // The API key wins when both are present; the refresh token serves only an authenticator without
  // a key.
  if (!ApiKey.empty()) {
    builder.AddFormData("grant_type", "", "", std::string("urn:kestro:params:oauth:grant-type:apikey"));
    builder.AddFormData("apikey", "", "", ApiKey);
  } else if (!refreshToken.empty()) {
    builder.AddFormData("grant_type", "", "", std::string("refresh_token"));
    builder.AddFormData("refresh_token", "", "", refreshToken);
  } else {
    // Validate refuses this state too, but the fields are public and nothing here makes sure that
    // it was called.
    return std::unexpected(SDKErrorf(platform::NewError(ExclusivePropertiesMessage("ApiKey", "RefreshToken")),
                                     "", "iam-exc-props", coreComponent()));
  }
  if (!Scope.empty()) builder.AddFormData("scope", "", "", Scope);
  // These come after the built-in fields, and a header that is refused ends the exchange before
  // anything is sent.
  for (const auto& [name, value] : Headers) {
    if (Error err = builder.Header.Set(name, value))
      return std::unexpected(SDKErrorf(err, "", "request-build-error", coreComponent()));
  }

  auto request = builder.Build();
  if (!request) return std::unexpected(RepurposeSDKProblem(request.error(), "request-build-error"));
  if (!ClientId.empty() && !ClientSecret.empty()) {
    // An Authorization field from Headers is dropped first, so the client id and secret decide
    // what the token service sees.
    request->header.Del("Authorization");
    request->header.Set("Authorization", BasicAuthorization(ClientId, ClientSecret));
  }

  static const TokenExchangeLabels kLabels{
      "Invoking IAM 'get token' operation: %s",
      "Returned from IAM 'get token' operation, received status code %d", "request-error"};
  auto response = ExchangeToken(*client(), *request, kLabels);
  if (!response) return std::unexpected(response.error());
  if (response->status_code < 200 || response->status_code > 299) {
    return std::unexpected(TokenRefusal(
        *response, "get_token",
        std::make_shared<ProblemComponent>(ProblemComponent{"iam_identity_services", ""})));
  }
  IamTokenServerResponse answer;
  // An answer that does not decode is not reported here: the empty token then fails GetToken.
  (void)platform::json::Decode(response->body, answer);
  return answer;
}

platform::Result<std::shared_ptr<IamAuthenticator>> IamAuthenticatorBuilder::Build() const {
  // Copied field by field because the authenticator holds a mutex and once flags, which cannot be
  // copied. The new object therefore starts with an empty cache and a URL still to be normalised.
  // A new setting must be added to this list, or it is silently lost.
  auto auth = std::make_shared<IamAuthenticator>();
  auth->ApiKey = Authenticator.ApiKey;
  auth->RefreshToken = Authenticator.RefreshToken;
  auth->URL = Authenticator.URL;
  auth->ClientId = Authenticator.ClientId;
  auth->ClientSecret = Authenticator.ClientSecret;
  auth->DisableSSLVerification = Authenticator.DisableSSLVerification;
  auth->Scope = Authenticator.Scope;
  auth->Headers = Authenticator.Headers;
  auth->Client = Authenticator.Client;
  if (Error err = auth->Validate()) return std::unexpected(RepurposeSDKProblem(err, "validation-failed"));
  return auth;
}

platform::Result<std::shared_ptr<IamAuthenticator>> NewIamAuthenticator(
    std::string apiKey, std::string url, std::string clientId, std::string clientSecret,
    bool disableSSLVerification, std::map<std::string, std::string> headers) {
  // The refresh token and the scope cannot be given here and stay empty, so an empty apiKey fails
  // validation.
  IamAuthenticatorBuilder builder;
  builder.Authenticator.ApiKey = std::move(apiKey);
  builder.Authenticator.URL = std::move(url);
  builder.Authenticator.ClientId = std::move(clientId);
  builder.Authenticator.ClientSecret = std::move(clientSecret);
  builder.Authenticator.DisableSSLVerification = disableSSLVerification;
  builder.Authenticator.Headers = std::move(headers);
  auto built = builder.Build();
  if (!built) return std::unexpected(RepurposeSDKProblem(built.error(), "auth-builder-fail"));
  return built;
}

}  // namespace tarnwick::core
