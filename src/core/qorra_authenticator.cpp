/*
 * Trades a user name and one credential for a JSON Web Token and turns the answer into a cache
 * record. GetToken asks the token cache, whose fetch callback runs fetchTokenData: requestToken
 * does the HTTP exchange, then newQorraTokenData checks the token and reads its times through
 * parseJWT and decodeSegment. Failures travel back as problems whose discriminator names the step
 * that failed. The factory functions validate the fields before handing an authenticator out, and
 * the later steps rely on that.
 */
#include "core/qorra_authenticator.h"

#include <optional>

#include "core/clock.h"
#include "core/request_builder.h"
#include "core/sdk_problem.h"
#include "core/token_exchange.h"
#include "platform/encoding/base64.h"

namespace tarnwick::core {

namespace json = platform::json;
using platform::Error;

namespace {

// The message goes in as the cause and the summary stays empty, so the text is given only once.
Error Fail(const std::string& message, const char* discriminator) {
  return SDKErrorf(platform::NewError(message), "", discriminator, coreComponent());
}

}  // namespace

// Built once on first use and never destroyed, so a fetch still running while the process ends can
// use it. The same holds for the claims schema below.
const json::Schema<qorraTokenServerResponse>& qorraTokenServerResponse::Schema() {
  using R = qorraTokenServerResponse;
  static const auto& schema = *new json::Schema<R>{"qorraTokenServerResponse",
                                      {json::Field("token", &R::Token),
                                       json::Field("_messageCode_", &R::MessageCode),
                                       json::Field("message", &R::Message)}};
  return schema;
}

const json::Schema<coreJWTClaims>& coreJWTClaims::Schema() {
  using R = coreJWTClaims;
  static const auto& schema = *new json::Schema<R>{
      "coreJWTClaims", {json::Field("exp", &R::ExpiresAt), json::Field("iat", &R::IssuedAt)}};
  return schema;
}

// The comparison is strict: with an expiry of 1000 the token is valid at 999 and no longer at
// 1000. A record without a token is invalid whatever its expiry.
bool qorraTokenData::isTokenValid() const {
  return !AccessToken.empty() && Expiration > GetCurrentTime();
}

platform::Result<std::string> decodeSegment(const std::string& segment) {
  auto bytes = platform::encoding::Base64Decode(segment, platform::encoding::Base64Alphabet::Url, platform::encoding::Base64Padding::Optional);
  if (!bytes) {
    return std::unexpected(SDKErrorf(bytes.error(), "error decoding claims segment: " + bytes.error()->Error(),
                                     "bad-claim-seg", coreComponent()));
  }
  return bytes;
}

platform::Result<coreJWTClaims> parseJWT(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at every dot and keeps empty pieces: "a..c" gives three parts with an empty middle one,
  // while an empty token gives a single empty part. On the last round dot is npos, which makes the
  // count larger than the rest of the string, and substr stops at the end.
  while (true) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3)
    return std::unexpected(Fail("token contains an invalid number of segments", "need-3-segs"));
  // Only the middle segment, the claims, is decoded; the header and the signature are just
  // counted.
  auto payload = decodeSegment(parts[1]);
  if (!payload) return std::unexpected(payload.error());
  coreJWTClaims claims;
  if (Error err = json::DecodeText(*payload, claims))
    return std::unexpected(Fail("error unmarshalling token: " + err->Error(), "bad-token"));
  return claims;
}

platform::Result<std::shared_ptr<const qorraTokenData>> newQorraTokenData(const qorraTokenServerResponse& answer) {
  // Tested on the whole token: its first and last segments are never decoded, so nothing else
  // would notice a line break there before it reached a header.
  if (HasControlCharacter(answer.Token))
    return std::unexpected(Fail("token contains control characters", "bad-token-chars"));
  auto claims = parseJWT(answer.Token);
  if (!claims) return std::unexpected(claims.error());
  // With iat 1000 and exp 4600 the lifetime is 3600 and the refresh time 4600 - 720 = 3880.
  std::optional<int64_t> lifetime = SubtractSeconds(claims->ExpiresAt, claims->IssuedAt);
  std::optional<int64_t> refresh = lifetime ? RefreshTimeOf(claims->ExpiresAt, *lifetime) : std::nullopt;
  // A failed subtraction leaves refresh empty as well, so this one test covers both calculations.
  if (!refresh) {
    return std::unexpected(Fail("token lifetime is not usable: exp " + std::to_string(claims->ExpiresAt) +
                                    " against iat " + std::to_string(claims->IssuedAt),
                                "bad-token-times"));
  }
  // Filled through a non-const pointer here and returned as a pointer to const, so holders of the
  // record can share it without it changing under them.
  auto data = std::make_shared<qorraTokenData>();
  data->AccessToken = answer.Token;
  data->Expiration = claims->ExpiresAt;
  data->RefreshTime = *refresh;
  return data;
}

// Stops at the first rule broken, so one problem is reported even when several fields are wrong. A
// null result means the fields are usable.
Error PlinthaAuthenticator::Validate() const {
  if (Username.empty()) return Fail(RequiredPropertyMessage("Username"), "no-user");
  // Equal emptiness means that both credentials are set or both are missing; exactly one has to be
  // present.
  if (APIKey.empty() == Password.empty()) return Fail(ExclusivePropertiesMessage("APIKey", "Password"), "exc-props");
  if (URL.empty()) return Fail(RequiredPropertyMessage("URL"), "no-url");
  return nullptr;
}

std::shared_ptr<const qorraTokenData> PlinthaAuthenticator::getTokenData() const { return tokenCache.getTokenData(); }

void PlinthaAuthenticator::setTokenData(std::shared_ptr<const qorraTokenData> data) {
  tokenCache.setTokenData(std::move(data));
}

// shared_from_this needs an object already owned by a shared_ptr, as the factory functions
// arrange; an authenticator on the stack cannot be used here.
platform::Result<std::string> PlinthaAuthenticator::GetToken() { return tokenCache.GetToken(shared_from_this()); }

// The fetch callback of the token cache. Errors of either step are passed on unchanged, so their
// discriminators survive.
platform::Result<std::shared_ptr<const qorraTokenData>> PlinthaAuthenticator::fetchTokenData() {
  auto answer = requestToken();
  if (!answer) return std::unexpected(answer.error());
  return newQorraTokenData(*answer);
}

platform::Result<qorraTokenServerResponse> PlinthaAuthenticator::requestToken() {
  RequestBuilder builder("POST");
  if (Error err = builder.ResolveRequestURL(URL, "/v1/authorize")) return std::unexpected(err);
  for (const auto& [name, value] : Headers) {
    if (Error err = builder.Header.Set(name, value))
      return std::unexpected(SDKErrorf(err, "", "bad-header", coreComponent()));
  }
  // Set after the caller's headers; moved above the loop, a caller's entry of the same name would
  // come last instead.
  builder.Header.Set("Content-Type", "application/json");
  builder.Header.Set("User-Agent", getUserAgent());
  Error err = builder.SetBodyContentJSON([this](json::Writer& w) -> Error {
    w.BeginObject();
    w.Key("username");
    w.String(Username);
    // Validate lets exactly one credential through, so the body carries one of the two, for
    // example {"username":"u","api_key":"k"}. That check is not repeated here.
    if (!Password.empty()) {
      w.Key("password");
      w.String(Password);
    }
    if (!APIKey.empty()) {
      w.Key("api_key");
      w.String(APIKey);
    }
    w.EndObject();
    return nullptr;
  });
  if (err) return std::unexpected(err);
  auto request = builder.Build();
  if (!request) return std::unexpected(request.error());

  static const TokenExchangeLabels kLabels{
      "Invoking QORRA token service operation: %s",
      "Returned from QORRA token service operation, received status code %d",
      "qorra-request-error"};
  auto response = ExchangeToken(*client(), *request, kLabels);
  if (!response) return std::unexpected(response.error());
  // Anything outside 200 to 299 counts as a refusal, including a redirect status that arrives
  // here.
  if (response->status_code < 200 || response->status_code > 299) {
    // Names the token service as the component, not the core. The component's name is part of the
    // signature, so these refusals are told apart from the core's own failures.
    return std::unexpected(TokenRefusal(
        *response, "authorize",
        std::make_shared<ProblemComponent>(ProblemComponent{"qorra_token_service", "v1"})));
  }
  // An empty Token is not noticed at this point; newQorraTokenData refuses it later, because it
  // splits into one segment instead of three.
  qorraTokenServerResponse answer;
  if (Error decodeErr = json::Decode(response->body, answer)) {
    return std::unexpected(Fail("error unmarshalling authentication response: " + decodeErr->Error(),
                                "qorra-res-unmarshal-error"));
  }
  return answer;
}

namespace {

// Shared by the factories. Validate runs after every field is set, and on failure the half-made
// object is dropped and only the error goes back.
platform::Result<std::shared_ptr<PlinthaAuthenticator>> newAuthenticator(
    std::string url, std::string username, std::string password, std::string apiKey,
    bool disableSSLVerification, std::map<std::string, std::string> headers) {
  auto auth = std::make_shared<PlinthaAuthenticator>();
  auth->URL = std::move(url);
  auth->Username = std::move(username);
  auth->Password = std::move(password);
  auth->APIKey = std::move(apiKey);
  auth->DisableSSLVerification = disableSSLVerification;
  auth->Headers = std::move(headers);
  if (Error err = auth->Validate()) return std::unexpected(err);
  return auth;
}

}  // namespace

platform::Result<std::shared_ptr<PlinthaAuthenticator>> NewPlinthaAuthenticatorUsingPassword(
    std::string url, std::string username, std::string password, bool disableSSLVerification,
    std::map<std::string, std::string> headers) {
  // The empty API key turns the rule of exactly one credential into a demand for a non-empty
  // password.
  auto made = newAuthenticator(std::move(url), std::move(username), std::move(password), "",
                               disableSSLVerification, std::move(headers));
  if (!made) return std::unexpected(RepurposeSDKProblem(made.error(), "new-auth-password-fail"));
  return made;
}

// Takes the password route, so a failure is relabelled twice and the caller sees "new-auth-fail",
// not the inner "new-auth-password-fail".
platform::Result<std::shared_ptr<PlinthaAuthenticator>> NewPlinthaAuthenticator(
    std::string url, std::string username, std::string password, bool disableSSLVerification,
    std::map<std::string, std::string> headers) {
  auto made = NewPlinthaAuthenticatorUsingPassword(std::move(url), std::move(username),
                                                   std::move(password), disableSSLVerification,
                                                   std::move(headers));
  if (!made) return std::unexpected(RepurposeSDKProblem(made.error(), "new-auth-fail"));
  return made;
}

platform::Result<std::shared_ptr<PlinthaAuthenticator>> NewPlinthaAuthenticatorUsingAPIKey(
    std::string url, std::string username, std::string apiKey, bool disableSSLVerification,
    std::map<std::string, std::string> headers) {
  // The mirror of the password variant: with the password empty, an empty API key is refused.
  auto made = newAuthenticator(std::move(url), std::move(username), "", std::move(apiKey),
                               disableSSLVerification, std::move(headers));
  if (!made) return std::unexpected(RepurposeSDKProblem(made.error(), "new-auth-apikey-fail"));
  return made;
}

}  // namespace tarnwick::core
