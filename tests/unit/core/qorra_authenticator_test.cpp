/*
 * Exercises an authenticator that trades a user name with a password or API key for a JWT, caches
 * it and puts it on requests as a bearer token. Most tests replace the token service with a script
 * and the time with a fake clock, then move the clock across the refresh and expiry times to see
 * whether GetToken answers from the cache, starts a background fetch or waits for a new token. One
 * test uses a loopback server to check the requests as sent. Others call the JWT parser, the
 * lifetime calculation and the configuration check directly.
 */
#include "core/qorra_authenticator.h"

#include <gtest/gtest.h>

#include "core/authentication_error.h"
#include "core/clock.h"
#include "core/token_exchange.h"
#include "support/problems.h"
#include "support/scripted_token_service.h"
#include "support/token_server.h"
#include "support/wait.h"

namespace tarnwick::core {
namespace {

using testing::DiscriminatorOf;
using testing::MakeJWT;
using testing::ScriptedTokenService;
using testing::TokenServer;
using testing::WaitUntil;

// The fake present, in seconds. Clock settings and token claims are both written as offsets from
// it, so the expected times are exact and do not depend on the real clock.
constexpr int64_t T = 1'800'000'000;

// The token text is pasted into the JSON unescaped. A caller can therefore pass an escape such as
// \n, which the JSON parser turns into a real control character inside the token.
std::string Answer(const std::string& jwt) { return R"({"token":")" + jwt + R"(","message":"ok"})"; }
std::string Jwt(int64_t iat, int64_t exp) {
  return MakeJWT(R"({"iat":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(exp) + "}");
}

constexpr const char* kPlatformURL = "https://platform.test/brellum-api";

// The token service is a script: the authenticator gets its transport as the client builder
// hands it one.
class PlinthaAuthenticatorTest : public ::testing::Test {
 protected:
  ScriptedTokenService server;
  FakeClock clock{T};

  std::shared_ptr<PlinthaAuthenticator> WithPassword(std::map<std::string, std::string> headers = {}) {
    auto made = NewPlinthaAuthenticator(kPlatformURL, "user", "pw", true, headers);
    // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(made.has_value());
    (*made)->Client = server.transport();
    return *made;
  }
};

// The detached background fetch holds the authenticator until its result is stored.
bool BackgroundFetchDone(const std::shared_ptr<PlinthaAuthenticator>& auth) {
  // The parameter is a reference and adds nothing to the count. The caller must hold the sole
  // shared_ptr outside the fetch; with a second copy the count stays above one and the wait fails.
  return WaitUntil([&] { return auth.use_count() == 1; });
}

// On loopback, through the token client the builder hands in: the requests as the wire shows
// them.
TEST(PlinthaAuthenticatorWireTest, RequestBodiesAndHeaders) {
  TokenServer server{"/brellum-api/v1/authorize"};
  FakeClock clock{T};
  server.SetAnswer({200, "application/json", Answer(Jwt(T, T + 3600))});
  // The caller passes the base URL and the authenticator adds /v1/authorize, the path the server
  // was set up with.
  auto pw = *NewPlinthaAuthenticator(server.url() + "/brellum-api", "user", "pw", true,
                                     {{"Content-Type", "text/plain"}, {"X-Extra", "1"}});
  pw->Client = NewTokenClient(true);
  platform::http::HttpRequest req;
  ASSERT_EQ(pw->Authenticate(req), nullptr);
  EXPECT_EQ(req.header.Get("Authorization"), "Bearer " + Jwt(T, T + 3600));
  auto key = *NewPlinthaAuthenticatorUsingAPIKey(server.url() + "/brellum-api", "user", "K&y", true, {});
  key->Client = NewTokenClient(true);
  ASSERT_TRUE(key->GetToken().has_value());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/brellum-api/v1/authorize");
  EXPECT_EQ(seen[0].body, "{\"username\":\"user\",\"password\":\"pw\"}\n");
  EXPECT_EQ(seen[1].body, "{\"username\":\"user\",\"api_key\":\"K\\u0026y\"}\n");
  // Extra headers go first, so the fixed content type wins.
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen[0].headers.find("X-Extra")->second, "1");
  EXPECT_EQ(seen[0].headers.count("Accept"), 0u);
  // The library version is part of the User-Agent, so this text has to change along with it.
  EXPECT_TRUE(seen[0].headers.find("User-Agent")->second.starts_with("kestro-corvale/qorra-authenticator-5.21.0 ("));
  EXPECT_EQ(pw->AuthenticationType(), "qorra");
}

// The token requests go through the transport handed in, which gets the certificate switch.
TEST_F(PlinthaAuthenticatorTest, TokenRequestsGoThroughTheGivenTransport) {
  for (bool disable : {true, false}) {
    ScriptedTokenService service;
    service.SetAnswer({200, "application/json", Answer(Jwt(T, T + 3600))});
    auto auth = *NewPlinthaAuthenticatorUsingAPIKey(kPlatformURL, "user", "key", disable, {});
    // The transport is assigned after construction, so the certificate setting given to the
    // factory has to reach it later, by the time the token request has been made. Both values are
    // tried so that a fixed default cannot pass.
    auth->Client = service.transport();
    EXPECT_EQ(auth->GetToken().value_or(""), Jwt(T, T + 3600)) << disable;
    auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].url, "https://platform.test/brellum-api/v1/authorize");
    EXPECT_EQ(seen[0].body, "{\"username\":\"user\",\"api_key\":\"key\"}\n");
    EXPECT_EQ(service.transport()->tls_verification_disabled(), disable);
    EXPECT_EQ(auth->client(), service.transport());
  }
}

TEST_F(PlinthaAuthenticatorTest, CacheStatesFollowTheClaims) {
  server.SetAnswer({200, "application/json", Answer(Jwt(T, T + 3600))});
  auto auth = WithPassword();
  ASSERT_TRUE(auth->GetToken().has_value());
  // Refresh falls due when a fifth of the lifetime is left: 3600 seconds give 720, and T + 3600 -
  // 720 is T + 2880.
  EXPECT_EQ(auth->getTokenData()->RefreshTime, T + 2880);
  EXPECT_EQ(auth->getTokenData()->Expiration, T + 3600);

  // The refresh time itself still counts as fresh, so the request count stays at one. A second
  // later the background fetch starts.
  clock.Set(T + 2880);
  ASSERT_TRUE(auth->GetToken().has_value());
  EXPECT_EQ(server.requests(), 1);

  server.SetAnswer({200, "application/json", Answer(Jwt(T + 2881, T + 2881 + 3600)), 100});
  clock.Set(T + 2881);
  EXPECT_EQ(auth->GetToken().value(), Jwt(T, T + 3600));  // cached while the fetch runs
  // Seeing the request arrive is not enough, since the new token is stored after the answer comes
  // back. The second wait covers that gap before the cache is read.
  ASSERT_TRUE(server.WaitForRequests(2));
  ASSERT_TRUE(BackgroundFetchDone(auth));
  EXPECT_EQ(auth->getTokenData()->Expiration, T + 2881 + 3600);
}

TEST_F(PlinthaAuthenticatorTest, UsedUpToTheLastSecondBeforeExp) {
  // Issued at its expiry, so its refresh time is its expiry: no background refresh meanwhile.
  server.SetAnswer({200, "application/json", Answer(Jwt(T + 3600, T + 3600))});
  auto auth = WithPassword();
  ASSERT_TRUE(auth->GetToken().has_value());
  clock.Set(T + 3599);
  ASSERT_TRUE(auth->GetToken().has_value());
  EXPECT_EQ(server.requests(), 1);
  // Expiry is inclusive: at exp the token is no longer used, and the call waits for the new one
  // instead of returning the old.
  clock.Set(T + 3600);
  server.SetAnswer({200, "application/json", Answer(Jwt(T + 3600, T + 7200))});
  EXPECT_EQ(auth->GetToken().value(), Jwt(T + 3600, T + 7200));
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(PlinthaAuthenticatorTest, BadTokensEmptyTheCache) {
  // The inner discriminator is relabelled on the way out; the summary tells the cases apart.
  struct Case {
    std::string body;
    std::string summary_start;
  };
  // The service answers 200 in every case, so the refusal comes from reading the answer. The
  // control character cases carry valid claims and a lifetime of 7200 seconds, which leaves the
  // stray character as the reason for refusal.
  const std::vector<Case> cases = {
      {R"({"message":"no token here"})", "token contains an invalid number of segments"},
      {Answer("a.b"), "token contains an invalid number of segments"},
      {Answer("a.b.c.d"), "token contains an invalid number of segments"},
      {Answer("h.abcde.s"), "error decoding claims segment: "},  // remainder 1
      {Answer("h.a+b/.s"), "error decoding claims segment: "},   // not the URL-safe alphabet
      {Answer(MakeJWT(R"({"exp":1.5e9})")), "error unmarshalling token: "},
      {Answer(MakeJWT(R"({"exp":1800000000.5})")), "error unmarshalling token: "},
      {Answer(MakeJWT("[1]")), "error unmarshalling token: "},
      {"not json", "error unmarshalling authentication response: "},
      // Would put a line of its own on every service request: the signature is never decoded.
      {Answer(Jwt(T, T + 7200) + R"(\r\nX-Injected: 1)"), "token contains control characters"},
      {Answer(Jwt(T, T + 7200) + R"(\n)"), "token contains control characters"},
      {Answer(Jwt(T, T + 7200) + R"(\u0000)"), "token contains control characters"},
      {Answer(Jwt(T, T + 7200) + R"(\u007f)"), "token contains control characters"},
      {Answer("\\t" + Jwt(T, T + 7200)), "token contains control characters"},
      {Answer(Jwt(T + 10, T)), "token lifetime is not usable"},  // exp before iat
      {Answer(Jwt(INT64_MIN, INT64_MAX)), "token lifetime is not usable"},
  };
  for (const auto& c : cases) {
    // Each case first caches a good token with a fresh authenticator. Without it, the later check
    // for an empty cache would pass even if a failed fetch left old data in place.
    server.SetAnswer({200, "application/json", Answer(Jwt(T, T + 3600))});
    auto auth = WithPassword();
    ASSERT_TRUE(auth->GetToken().has_value());
    clock.Set(T + 3600);  // expired: the next call fetches synchronously
    server.SetAnswer({200, "application/json", c.body});
    auto token = auth->GetToken();
    ASSERT_FALSE(token.has_value()) << c.body;
    EXPECT_EQ(DiscriminatorOf(token.error()), "request-token-fail") << c.body;
    EXPECT_TRUE(token.error()->Error().starts_with(c.summary_start)) << token.error()->Error();
    EXPECT_EQ(auth->getTokenData(), nullptr) << c.body;
    // Back at T the first token would be valid again. Authenticate still fails, which shows that
    // the token was dropped and not merely expired, and it puts its own label over the one from
    // GetToken.
    clock.Set(T);
    platform::http::HttpRequest req;
    platform::Error err = auth->Authenticate(req);
    EXPECT_EQ(DiscriminatorOf(err), "get-token-fail");
  }
}

TEST(PlinthaJwtTest, ParseAndSegments) {
  auto claims = parseJWT(MakeJWT(R"({"iat":10,"exp":20})"));
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->IssuedAt, 10);
  EXPECT_EQ(claims->ExpiresAt, 20);
  EXPECT_EQ(DiscriminatorOf(parseJWT("a.b").error()), "need-3-segs");
  EXPECT_EQ(DiscriminatorOf(parseJWT("").error()), "need-3-segs");
  EXPECT_EQ(DiscriminatorOf(parseJWT("a.b.c.d").error()), "need-3-segs");
  // 1e3 is a whole number, yet the claim is refused because it is written with an exponent.
  EXPECT_EQ(DiscriminatorOf(parseJWT(MakeJWT(R"({"exp":1e3})")).error()), "bad-token");
  // Claims are optional to the parser. Missing ones are taken as zero, which the lifetime
  // calculation accepts as a token already expired.
  EXPECT_TRUE(parseJWT(MakeJWT("{}")).has_value());

  // Segments are unpadded URL-safe base64, so the length modulo four tells how many bytes the tail
  // holds: two characters give one byte, three give two. One character left over carries six bits,
  // too few for a byte, and is an error.
  EXPECT_EQ(decodeSegment("YQ").value(), "a");     // remainder 2
  EXPECT_EQ(decodeSegment("YWI").value(), "ab");   // remainder 3
  EXPECT_EQ(decodeSegment("YWJj").value(), "abc");
  EXPECT_EQ(decodeSegment("-_8").value(), "\xfb\xff");
  auto bad = decodeSegment("YWJjZ");  // remainder 1
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(DiscriminatorOf(bad.error()), "bad-claim-seg");
  EXPECT_TRUE(bad.error()->Error().starts_with("error decoding claims segment: illegal base64 data"));
}

TEST_F(PlinthaAuthenticatorTest, ExtraHeaderWithLineBreakIsNeverSent) {
  server.SetAnswer({200, "application/json", Answer(Jwt(T, T + 3600))});
  auto auth = WithPassword({{"X-Extra\nX-Injected", "1"}});
  platform::http::HttpRequest req;
  platform::Error err = auth->Authenticate(req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(DiscriminatorOf(err), "get-token-fail");
  EXPECT_EQ(err->Error(), "header name refused: it holds a line break, a NUL or a colon");
  // The header name is refused before anything is sent, so the request count stays at zero
  // although the service had a good answer ready.
  EXPECT_EQ(server.requests(), 0);
}

// exp - iat at the ends of the 64-bit range: a usable lifetime or a refusal, never a wrap.
TEST(PlinthaTokenTimesTest, ExtremeClaimsNeverWrap) {
  constexpr int64_t MIN = INT64_MIN, MAX = INT64_MAX;
  struct Case {
    int64_t iat, exp;
    bool accepted;
    int64_t want_refresh;
  };
  // The refresh time is exp minus a fifth of exp - iat: for -100 and -50 the lifetime is 50, a
  // fifth is 10 and the result is -60. MIN to -1 is the longest lifetime that fits, exactly MAX,
  // while MIN to 0 is one too long. The fifth is computed as a double, so for huge lifetimes it is
  // rounded to a multiple of 256.
  const std::vector<Case> cases = {
      {T, T + 3600, true, T + 2880},
      {0, 0, true, 0},  // no claims: expired at once, fetched on every call
      {-100, -50, true, -60},
      {MIN, MIN, true, MIN},
      {MAX, MAX, true, MAX},
      {0, MAX, true, MAX - 1844674407370955264},  // 0.2 * MAX in double precision
      {MIN, -1, true, -1 - 1844674407370955264},
      {T + 1, T, false, 0},
      {MAX, MIN, false, 0},
      {MIN, MAX, false, 0},
      {-1, MAX, false, 0},  // MAX + 1 does not fit
      {MIN, 0, false, 0},
  };
  for (const auto& c : cases) {
    qorraTokenServerResponse answer;
    answer.Token = Jwt(c.iat, c.exp);
    auto data = newQorraTokenData(answer);
    ASSERT_EQ(data.has_value(), c.accepted) << c.iat << " " << c.exp;
    if (c.accepted) {
      EXPECT_EQ((*data)->Expiration, c.exp);
      // Compared exactly, so replacing the floating-point fifth with integer division would fail
      // on the two huge lifetimes.
      EXPECT_EQ((*data)->RefreshTime, c.want_refresh) << c.iat << " " << c.exp;
    } else {
      EXPECT_EQ(DiscriminatorOf(data.error()), "bad-token-times");
    }
  }
}

TEST_F(PlinthaAuthenticatorTest, RefusalIsAnAuthenticationError) {
  server.SetAnswer({403, "text/plain", "locked out"});
  auto auth = WithPassword();
  platform::http::HttpRequest req;
  platform::Error err = auth->Authenticate(req);
  auto ae = std::dynamic_pointer_cast<AuthenticationError>(err);
  ASSERT_NE(ae, nullptr);
  // A plain text body becomes the error message as it stands, in place of the status text for 403.
  EXPECT_EQ(err->Error(), "locked out");
  EXPECT_EQ(ae->HTTPProblem->OperationID, "authorize");
  EXPECT_EQ(ae->HTTPProblem->kestro->Component->Name, "qorra_token_service");
  EXPECT_EQ(ae->HTTPProblem->kestro->Component->Version, "v1");
}

TEST_F(PlinthaAuthenticatorTest, FailedBackgroundFetchEmptiesTheCache) {
  server.SetAnswer({200, "application/json", Answer(Jwt(T, T + 3600))});
  auto auth = WithPassword();
  ASSERT_TRUE(auth->GetToken().has_value());
  server.SetAnswer({500, "text/plain", "down"});
  // T + 3000 lies between the refresh time T + 2880 and expiry at T + 3600, so this call starts a
  // background fetch, which gets the 500 answer.
  clock.Set(T + 3000);
  (void)auth->GetToken();
  ASSERT_TRUE(server.WaitForRequests(2));
  ASSERT_TRUE(BackgroundFetchDone(auth));
  // The old token had 600 seconds left but is dropped all the same. The next call therefore has to
  // fetch and wait, which makes the third request.
  EXPECT_EQ(auth->getTokenData(), nullptr);
  server.SetAnswer({200, "application/json", Answer(Jwt(T + 3000, T + 6600))});
  EXPECT_EQ(auth->GetToken().value(), Jwt(T + 3000, T + 6600));
  EXPECT_EQ(server.requests(), 3);
}

TEST(PlinthaConfigTest, Validation) {
  struct Case {
    std::string url, user, pw, key, disc;
  };
  // The user name is checked before the credentials: with both missing, the result is no-user.
  // After that exactly one of password and API key must be set, so both together and neither give
  // the same exc-props.
  const std::vector<Case> cases = {
      {"u", "", "p", "", "no-user"},  {"u", "", "", "", "no-user"},
      {"u", "n", "p", "k", "exc-props"}, {"u", "n", "", "", "exc-props"},
      {"", "n", "p", "", "no-url"},
  };
  for (const auto& c : cases) {
    PlinthaAuthenticator a;
    a.URL = c.url;
    a.Username = c.user;
    a.Password = c.pw;
    a.APIKey = c.key;
    EXPECT_EQ(DiscriminatorOf(a.Validate()), c.disc);
  }
  // Each factory function replaces the label from Validate with its own, so the label tells which
  // one was called and no longer which field was wrong.
  EXPECT_EQ(DiscriminatorOf(NewPlinthaAuthenticator("", "n", "p", false, {}).error()), "new-auth-fail");
  EXPECT_EQ(DiscriminatorOf(NewPlinthaAuthenticatorUsingPassword("", "n", "p", false, {}).error()),
            "new-auth-password-fail");
  EXPECT_EQ(DiscriminatorOf(NewPlinthaAuthenticatorUsingAPIKey("u", "", "k", false, {}).error()),
            "new-auth-apikey-fail");
}

}  // namespace
}  // namespace tarnwick::core
