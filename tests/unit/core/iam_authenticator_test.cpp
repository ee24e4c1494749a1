#include "core/iam_authenticator.h"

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
using testing::ScriptedTokenService;
using testing::TokenServer;
using testing::WaitUntil;

constexpr int64_t T0 = 1'800'000'000;

std::string TokenAnswer(const std::string& token, int64_t expiration, int64_t expires_in = 3600) {
  return R"({"access_token":")" + token + R"(","refresh_token":"r-)" + token +
         R"(","token_type":"Bearer","expires_in":)" + std::to_string(expires_in) +
         R"(,"expiration":)" + std::to_string(expiration) + "}";
}

constexpr const char* kIamURL = "https://iam.test";

// The token service is a script: the authenticator gets its transport as the client builder
// hands it one.
class IamAuthenticatorTest : public ::testing::Test {
 protected:
  ScriptedTokenService server;
  FakeClock clock{T0};

  std::shared_ptr<IamAuthenticator> Make(std::string client_id = "", std::string secret = "",
                                         std::map<std::string, std::string> headers = {},
                                         bool disableSSLVerification = true) {
    auto made = NewIamAuthenticator("KEY", kIamURL, client_id, secret, disableSSLVerification, headers);
    EXPECT_TRUE(made.has_value());
    (*made)->Client = server.transport();
    return *made;
  }
};

// The token service on loopback, for what only the wire shows: the request as the token client
// sends it, and the certificate check.
class IamAuthenticatorWireTest : public ::testing::Test {
 protected:
  TokenServer server{"/identity/token"};
  FakeClock clock{T0};

  std::shared_ptr<IamAuthenticator> Make(std::string client_id = "", std::string secret = "",
                                         std::map<std::string, std::string> headers = {},
                                         bool disableSSLVerification = true) {
    auto made = NewIamAuthenticator("KEY", server.url(), client_id, secret, disableSSLVerification, headers);
    EXPECT_TRUE(made.has_value());
    (*made)->Client = NewTokenClient(disableSSLVerification);
    return *made;
  }
};

// The detached background fetch holds the authenticator until its result is stored.
bool BackgroundFetchDone(const std::shared_ptr<IamAuthenticator>& auth) {
  return WaitUntil([&] { return auth.use_count() == 1; });
}

TEST_F(IamAuthenticatorWireTest, TokenRequestFormAndHeaders) {
  server.SetAnswer({200, "application/json", TokenAnswer("tok", T0 + 3600)});
  auto auth = Make("cid", "csecret", {{"X-Extra", "1"}, {"Accept", "text/plain"}});
  platform::http::HttpRequest req;
  ASSERT_EQ(auth->Authenticate(req), nullptr);
  EXPECT_EQ(req.header.Get("Authorization"), "Bearer tok");
  auto all = server.seen();
  ASSERT_EQ(all.size(), 1u);
  const auto& seen = all[0];
  EXPECT_EQ(seen.path, "/identity/token");
  EXPECT_EQ(seen.body,
            "apikey=KEY&grant_type=urn%3Akestro%3Aparams%3Aoauth%3Agrant-type%3Aapikey&response_type=cloud_iam");
  auto header = [&](const char* name) {
    auto it = seen.headers.find(name);
    return it == seen.headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header("Accept"), "text/plain");  // extra headers come last and win
  EXPECT_EQ(header("X-Extra"), "1");
  EXPECT_EQ(header("Authorization"), "Basic Y2lkOmNzZWNyZXQ=");
  EXPECT_TRUE(header("User-Agent").starts_with("kestro-corvale/iam-authenticator-5.21.0 (arch="));
  EXPECT_EQ(auth->RefreshToken, "r-tok");
}

TEST_F(IamAuthenticatorTest, NoBasicHeaderWithoutClientCredentials) {
  server.SetAnswer({200, "application/json", TokenAnswer("tok", T0 + 3600)});
  auto auth = Make();
  ASSERT_TRUE(auth->GetToken().has_value());
  EXPECT_FALSE(server.seen()[0].header.Has("Authorization"));
}

// The token requests go through the transport handed in, which gets the certificate switch.
TEST_F(IamAuthenticatorTest, TokenRequestsGoThroughTheGivenTransport) {
  for (bool disable : {true, false}) {
    ScriptedTokenService service;
    service.SetAnswer({200, "application/json", TokenAnswer("tok", T0 + 3600)});
    auto auth = *NewIamAuthenticator("KEY", "https://iam.test/identity/token", "", "", disable, {});
    auth->Client = service.transport();
    EXPECT_EQ(auth->GetToken().value_or(""), "tok") << disable;
    auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].url, "https://iam.test/identity/token");
    EXPECT_EQ(service.transport()->tls_verification_disabled(), disable);
    EXPECT_EQ(auth->client(), service.transport());
  }
}

TEST_F(IamAuthenticatorTest, RefusalsBecomeAuthenticationErrors) {
  struct Case {
    ScriptedTokenService::Answer answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{400, "text/plain", "plain refusal"}, "plain refusal"},
      {{400, "application/json", R"({"errorMessage":"bad key"})"}, "bad key"},
      {{400, "application/json", R"({"error":"e1","message":"m1"})"}, "e1"},
      {{400, "application/json", R"({"message":"m1"})"}, "m1"},
      {{400, "application/json", R"({"errors":[{"message":"first","code":"c"}]})"}, "first"},
      {{401, "", ""}, "Unauthorized"},
  };
  for (const auto& c : cases) {
    server.SetAnswer(c.answer);
    auto auth = Make();
    platform::http::HttpRequest req;
    platform::Error err = auth->Authenticate(req);
    ASSERT_NE(err, nullptr);
    auto ae = std::dynamic_pointer_cast<AuthenticationError>(err);
    ASSERT_NE(ae, nullptr) << c.text;
    EXPECT_EQ(err->Error(), c.text);
    EXPECT_EQ(ae->HTTPProblem->OperationID, "get_token");
    EXPECT_EQ(ae->HTTPProblem->kestro->Component->Name, "iam_identity_services");
    EXPECT_FALSE(req.header.Has("Authorization"));
  }
}

TEST_F(IamAuthenticatorTest, CacheStatesFollowTheClock) {
  const int64_t E = T0 + 3600;
  server.SetAnswer({200, "application/json", TokenAnswer("first", E)});
  auto auth = Make();
  EXPECT_EQ(auth->GetToken().value(), "first");
  EXPECT_EQ(auth->getTokenData()->RefreshTime, E - 720);
  EXPECT_EQ(server.requests(), 1);

  clock.Set(E - 721);
  EXPECT_EQ(auth->GetToken().value(), "first");
  EXPECT_EQ(server.requests(), 1);

  // Refresh due: one background fetch, the cached token meanwhile; a second call in the same
  // second starts nothing.
  server.SetAnswer({200, "application/json", TokenAnswer("second", E + 3600), 200});
  clock.Set(E - 719);
  EXPECT_EQ(auth->GetToken().value(), "first");
  EXPECT_EQ(auth->GetToken().value(), "first");
  ASSERT_TRUE(server.WaitForRequests(2));
  ASSERT_TRUE(BackgroundFetchDone(auth));
  EXPECT_EQ(auth->GetToken().value(), "second");
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(IamAuthenticatorTest, ExpiryMarginIsTenSeconds) {
  const int64_t E = T0 + 3600;
  server.SetAnswer({200, "application/json", TokenAnswer("first", E, 0)});  // refresh never due early
  auto auth = Make();
  ASSERT_TRUE(auth->GetToken().has_value());
  clock.Set(E - 11);
  EXPECT_EQ(auth->GetToken().value(), "first");
  EXPECT_EQ(server.requests(), 1);
  server.SetAnswer({200, "application/json", TokenAnswer("renewed", E + 3600)});
  clock.Set(E - 10);
  EXPECT_EQ(auth->GetToken().value(), "renewed");
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(IamAuthenticatorTest, AnswerWithoutTimesFetchesEveryTime) {
  server.SetAnswer({200, "application/json", R"({"access_token":"t"})"});
  auto auth = Make();
  EXPECT_EQ(auth->GetToken().value(), "t");
  EXPECT_EQ(auth->GetToken().value(), "t");
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(IamAuthenticatorTest, FailedBackgroundFetchKeepsTheToken) {
  const int64_t E = T0 + 3600;
  server.SetAnswer({200, "application/json", TokenAnswer("kept", E)});
  auto auth = Make();
  ASSERT_TRUE(auth->GetToken().has_value());
  server.SetAnswer({500, "text/plain", "down"});
  clock.Set(E - 700);
  EXPECT_EQ(auth->GetToken().value(), "kept");
  ASSERT_TRUE(server.WaitForRequests(2));
  ASSERT_TRUE(BackgroundFetchDone(auth));
  EXPECT_EQ(auth->GetToken().value(), "kept");
}

TEST_F(IamAuthenticatorTest, UndecodableAnswerFailsWithNoToken) {
  server.SetAnswer({200, "text/html", "<html>"});
  auto auth = Make();
  platform::http::HttpRequest req;
  platform::Error err = auth->Authenticate(req);
  EXPECT_EQ(DiscriminatorOf(err), "get-token-fail");
  EXPECT_EQ(err->Error(), "Error while trying to get access token");
}

// A token that would put a line of its own on every service request is no token at all.
TEST_F(IamAuthenticatorTest, TokenWithControlCharactersIsRefused) {
  for (const char* token : {R"(tok\r\nX-Injected: 1)", R"(tok\n)", R"(t\u0000k)", R"(t\u007fk)", R"(t\tk)"}) {
    server.SetAnswer({200, "application/json", TokenAnswer(token, T0 + 3600)});
    auto auth = Make();
    platform::http::HttpRequest req;
    platform::Error err = auth->Authenticate(req);
    ASSERT_NE(err, nullptr) << token;
    EXPECT_EQ(DiscriminatorOf(err), "get-token-fail");
    EXPECT_EQ(err->Error(), "Error while trying to get access token");
    EXPECT_TRUE(req.header.empty()) << token;
  }
}

TEST_F(IamAuthenticatorTest, ExtraHeaderWithLineBreakIsNeverSent) {
  server.SetAnswer({200, "application/json", TokenAnswer("tok", T0 + 3600)});
  auto auth = Make("", "", {{"X-Extra", "1\r\nX-Injected: 1"}});
  platform::http::HttpRequest req;
  platform::Error err = auth->Authenticate(req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(DiscriminatorOf(err), "get-token-fail");
  EXPECT_EQ(err->Error(), "value of header \"X-Extra\" refused: it holds a line break or a NUL");
  EXPECT_EQ(server.requests(), 0);
}

// Token times at the ends of the 64-bit range never wrap around: a record whose times make
// no sense is stored as one without times (fetched again on the next call).
TEST(IamTokenTimesTest, ExtremeTimesNeverWrap) {
  constexpr int64_t MIN = INT64_MIN, MAX = INT64_MAX;
  struct Case {
    int64_t expiration, expires_in, want_expiration, want_refresh;
  };
  const std::vector<Case> cases = {
      {T0 + 3600, 3600, T0 + 3600, T0 + 2880},          // ordinary: 80 % of the lifetime
      {T0 + 3600, 7, T0 + 3600, T0 + 3599},             // trunc(1.4) = 1
      {0, 0, 0, 0},                                     // an answer without times
      {-5, 3600, -5, -725},                             // long expired, still arithmetic
      {MAX, MAX, MAX, MAX - 1844674407370955264},      // 0.2 * MAX in double precision
      {MIN, 0, MIN, MIN},
      {MIN, 1000, 0, 0},                                // MIN - 200 does not fit
      {MIN, MAX, 0, 0},
      {MAX, -1000, 0, 0},                               // a negative lifetime makes no sense
      {T0 + 3600, -5, 0, 0},
      {T0 + 3600, MIN, 0, 0},
  };
  for (const auto& c : cases) {
    IamTokenServerResponse answer;
    answer.AccessToken = "t";
    answer.Expiration = c.expiration;
    answer.ExpiresIn = c.expires_in;
    auto data = newIamTokenData(&answer);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)->Expiration, c.want_expiration) << c.expiration << " " << c.expires_in;
    EXPECT_EQ((*data)->RefreshTime, c.want_refresh) << c.expiration << " " << c.expires_in;
    EXPECT_LE((*data)->RefreshTime, (*data)->Expiration);
  }
}

TEST(IamTokenTimesTest, ValidityAtTheEndsOfTheClock) {
  iamTokenData data;
  data.AccessToken = "t";
  FakeClock clock(0);
  for (int64_t now : {INT64_MIN, int64_t{-1}, int64_t{0}, T0, INT64_MAX}) {
    clock.Set(now);
    data.Expiration = INT64_MIN;  // expired whatever the clock says
    EXPECT_FALSE(data.isTokenValid()) << now;
    data.Expiration = INT64_MIN + 9;
    EXPECT_FALSE(data.isTokenValid()) << now;
  }
  clock.Set(INT64_MAX - 10);
  data.Expiration = INT64_MAX;
  EXPECT_FALSE(data.isTokenValid());  // within the 10 s margin
  clock.Set(INT64_MAX - 11);
  EXPECT_TRUE(data.isTokenValid());
}

TEST_F(IamAuthenticatorTest, AnswerWithTimesOutOfRangeIsFetchedAgain) {
  server.SetAnswer({200, "application/json",
                    R"({"access_token":"t","expiration":-9223372036854775808,"expires_in":9223372036854775807})"});
  auto auth = Make();
  EXPECT_EQ(auth->GetToken().value(), "t");
  EXPECT_EQ(auth->GetToken().value(), "t");
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(IamAuthenticatorWireTest, CertificateCheckedUnlessSwitchedOff) {
  auto strict = Make("", "", {}, false);
  platform::http::HttpRequest req;
  platform::Error err = strict->Authenticate(req);
  EXPECT_EQ(DiscriminatorOf(err), "get-token-fail");
  EXPECT_EQ(server.requests(), 0);
}

TEST(IamAuthenticatorConfigTest, Validation) {
  struct Case {
    std::string key, id, secret, disc;
  };
  const std::vector<Case> cases = {
      {"", "", "", "exc-props"},  {"{k", "", "", "bad-prop"}, {"k\"", "", "", "bad-prop"},
      {"k", "", "s", "missing-id"}, {"k", "i", "", "missing-secret"},
  };
  for (const auto& c : cases) {
    IamAuthenticator a;
    a.ApiKey = c.key;
    a.ClientId = c.id;
    a.ClientSecret = c.secret;
    EXPECT_EQ(DiscriminatorOf(a.Validate()), c.disc) << c.key << c.id << c.secret;
    auto made = NewIamAuthenticator(c.key, "", c.id, c.secret, false, {});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(DiscriminatorOf(made.error()), "auth-builder-fail");
  }
  IamAuthenticator refresh_only;
  refresh_only.RefreshToken = "r";
  EXPECT_EQ(refresh_only.Validate(), nullptr);
}

TEST(IamAuthenticatorConfigTest, UrlNormalisation) {
  for (const auto& [given, want] : std::vector<std::pair<std::string, std::string>>{
           {"https://iam.test", "https://iam.test"},
           {"https://iam.test/identity/token", "https://iam.test"},
           {"", kDefaultIamURL}}) {
    auto a = *NewIamAuthenticator("k", given, "", "", false, {});
    EXPECT_EQ(a->url(), want);
    EXPECT_EQ(a->AuthenticationType(), "iam");
  }
}

}  // namespace
}  // namespace tarnwick::core
