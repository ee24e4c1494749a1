#include <gtest/gtest.h>

#include "client/auth/vellix_auth_client.h"
#include "core/basic_authenticator.h"
#include "core/iam_authenticator.h"
#include "core/qorra_authenticator.h"
#include "platform/http/rate_limited_transport.h"
#include "support/capture.h"

namespace tarnwick::client::auth {
namespace {

struct Creds {
  std::string user = "", pass = "", key = "", id = "", secret = "", env = "fenrow";
};

ClientOptions OptionsOf(const Creds& c, std::string url, bool disableSSLVerification = false) {
  ClientOptions o;
  o.url = std::move(url);
  o.username = c.user;
  o.password = c.pass;
  o.apiKey = c.key;
  o.clientId = c.id;
  o.clientSecret = c.secret;
  o.disableSSLVerification = disableSSLVerification;
  o.environmentName = c.env;
  return o;
}

std::shared_ptr<VellixAuthClient> Get(const Creds& c, std::string* log = nullptr, std::string url = "https://svc/") {
  testing::CaptureOutput capture;
  auto client = GetVellixAuthClient(OptionsOf(c, url));
  capture.Stop();
  if (log) *log = capture.err();
  return client;
}

TEST(GetVellixAuthClientTest, SelectionRules) {
  struct Case {
    Creds creds;
    std::string type, line;
  };
  const std::vector<Case> cases = {
      {{"u", "p", ""}, "qorra", "Authenticating using username and password"},
      {{"u", "p", "k"}, "qorra", "Authenticating using username and api key"},
      {{"u", "", "k"}, "qorra", "Authenticating using username and api key"},
      {{"", "", "k"}, "iam", "Authenticating using api key"},
      {{"", "", "k", "i", "s"}, "iam", "Authenticating using api key"},
      {{"", "", "", "i", "s"}, "basic", "Authenticating using Basic Authentication"},
      {{"u", "", "", "i", "s"}, "basic", "Authenticating using Basic Authentication"},
      {{"", "p", "k", "i", "s"}, "basic", "Authenticating using Basic Authentication"},
  };
  for (const auto& c : cases) {
    std::string log;
    auto client = Get(c.creds, &log);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->BaseService->Options->Authenticator->AuthenticationType(), c.type) << c.line;
    EXPECT_TRUE(log.ends_with(" " + c.line + "\n")) << log;
    EXPECT_EQ(client->GetServiceURL(), "https://svc/");
  }
  auto basic = std::dynamic_pointer_cast<core::BasicAuthenticator>(
      Get({"", "", "", "id", "sec"})->BaseService->Options->Authenticator);
  EXPECT_EQ(basic->Username, "id");
  EXPECT_EQ(basic->Password, "sec");
  auto platform = std::dynamic_pointer_cast<core::PlinthaAuthenticator>(
      Get({"u", "p", "k"})->BaseService->Options->Authenticator);
  EXPECT_EQ(platform->URL, "https://svc//brellum-api");
  EXPECT_EQ(platform->APIKey, "k");
  EXPECT_EQ(platform->Password, "");
}

TEST(GetVellixAuthClientTest, IamTokenServiceByEnvironment) {
  unsetenv("TARNWICK_IAM_URL");
  auto iamURL = [](const std::string& env) {
    Creds c{"", "", "k"};
    c.env = env;
    auto a = std::dynamic_pointer_cast<core::IamAuthenticator>(Get(c)->BaseService->Options->Authenticator);
    return a->URL;
  };
  EXPECT_EQ(iamURL("tilmar"), kStagingIamURL);
  for (const char* env : {"fenrow", "galdis", "", "Tilmar", "tilmar "}) EXPECT_EQ(iamURL(env), kProductionIamURL) << env;
  setenv("TARNWICK_IAM_URL", "https://iam.private.example", 1);
  EXPECT_EQ(iamURL("tilmar"), "https://iam.private.example");
  setenv("TARNWICK_IAM_URL", "", 1);
  EXPECT_EQ(iamURL("tilmar"), kStagingIamURL);
  unsetenv("TARNWICK_IAM_URL");
}

TEST(GetVellixAuthClientDeathTest, FatalEnds) {
  auto run = [](Creds c, std::string url = "https://svc") {
    GetVellixAuthClient(OptionsOf(c, url));
    std::_Exit(0);
  };
  EXPECT_EXIT(run({}), ::testing::ExitedWithCode(1),
              "No valid authentication provided. Please provide a valid username/password/apikey combination");
  EXPECT_EXIT(run({"u"}), ::testing::ExitedWithCode(1), "No valid authentication provided");
  EXPECT_EXIT(run({"", "p", "k"}), ::testing::ExitedWithCode(1), "No valid authentication provided");
  EXPECT_EXIT(run({"", "", "{k"}), ::testing::ExitedWithCode(1),
              "Error authenticating service: The ApiKey property is invalid");
  EXPECT_EXIT(run({"", "", "", "i", "s"}, "\"https://svc"), ::testing::ExitedWithCode(1),
              "[0-9] The URL property is invalid. Please remove any surrounding");
}

TEST(GetVellixAuthClientTest, TlsSwitchReachesServiceAndTokenClients) {
  testing::CaptureOutput capture;
  auto client = GetVellixAuthClient(OptionsOf({"", "", "k"}, "https://svc", true));
  capture.Stop();
  auto transport = std::dynamic_pointer_cast<platform::http::HttpClient>(client->BaseService->Client);
  ASSERT_NE(transport, nullptr);
  EXPECT_FALSE(transport->settings().verify_tls);
  auto iam = std::dynamic_pointer_cast<core::IamAuthenticator>(client->BaseService->Options->Authenticator);
  EXPECT_TRUE(iam->DisableSSLVerification);
  auto token = std::dynamic_pointer_cast<platform::http::HttpClient>(iam->client());
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(token->settings().verify_tls);
}

// The token authenticators get a token client of their own, handed in before their first
// request: 30 s per request, and outside the --max-rate cap that wraps the service transport.
TEST(GetVellixAuthClientTest, TokenRequestsHaveTheirOwnUncappedClient) {
  struct Case {
    Creds creds;
    bool disableSSLVerification;
  };
  const std::vector<Case> cases = {
      {{"", "", "k"}, false}, {{"", "", "k"}, true}, {{"u", "p", ""}, false}, {{"u", "", "k"}, true}};
  for (const auto& c : cases) {
    ClientOptions o = OptionsOf(c.creds, "https://svc", c.disableSSLVerification);
    o.maxRate = 5;
    testing::CaptureOutput capture;
    auto client = GetVellixAuthClient(o);
    capture.Stop();
    SCOPED_TRACE(client->BaseService->Options->Authenticator->AuthenticationType());
    EXPECT_NE(std::dynamic_pointer_cast<platform::http::RateLimitedTransport>(client->BaseService->Client), nullptr);
    std::shared_ptr<platform::http::Transport> given;
    if (auto iam = std::dynamic_pointer_cast<core::IamAuthenticator>(client->BaseService->Options->Authenticator))
      given = iam->Client;
    if (auto qorra = std::dynamic_pointer_cast<core::PlinthaAuthenticator>(client->BaseService->Options->Authenticator))
      given = qorra->Client;
    auto token = std::dynamic_pointer_cast<platform::http::HttpClient>(given);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->settings().request_timeout, std::chrono::seconds(30));
    EXPECT_EQ(token->settings().verify_tls, !c.disableSSLVerification);
  }
}

}  // namespace
}  // namespace tarnwick::client::auth
