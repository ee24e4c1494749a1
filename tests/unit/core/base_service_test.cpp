#include "core/base_service.h"

#include <gtest/gtest.h>

#include "core/basic_authenticator.h"
#include "support/problems.h"

namespace tarnwick::core {
namespace {

using testing::DiscriminatorOf;

std::shared_ptr<ServiceOptions> Options(std::string url, std::shared_ptr<Authenticator> auth) {
  auto o = std::make_shared<ServiceOptions>();
  o->URL = std::move(url);
  o->Authenticator = std::move(auth);
  return o;
}

std::shared_ptr<Authenticator> GoodAuth() { return *NewBasicAuthenticator("u", "p"); }

TEST(BaseServiceTest, NewBaseServiceChecks) {
  for (const char* bad : {"{https://x", "\"https://x", "https://x}", "https://x\""}) {
    auto r = NewBaseService(Options(bad, GoodAuth()));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(DiscriminatorOf(r.error()), "bad-char");
    EXPECT_EQ(r.error()->Error(),
              "The URL property is invalid. Please remove any surrounding {, }, or \" characters.");
  }
  EXPECT_TRUE(NewBaseService(Options("https://x/{y}/z", GoodAuth())).has_value());
  EXPECT_TRUE(NewBaseService(Options("", GoodAuth())).has_value());

  auto missing = NewBaseService(Options("https://x", nullptr));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(DiscriminatorOf(missing.error()), "missing-auth");
  EXPECT_EQ(missing.error()->Error(), "Authentication information was not properly configured.");

  auto invalid = std::make_shared<BasicAuthenticator>();
  auto failed = NewBaseService(Options("https://x", invalid));
  ASSERT_FALSE(failed.has_value());
  auto p = platform::FindInChain<SDKProblem>(failed.error());
  EXPECT_EQ(p->discriminator(), "auth-validation-failed");
  EXPECT_EQ(p->Function, "tarnwick::core::NewBaseService");
  EXPECT_EQ(failed.error()->Error(), "The Username property is required but was not specified.");
}

TEST(BaseServiceTest, ServiceKeepsItsOptionsAndUserAgent) {
  auto options = Options("https://svc/", GoodAuth());
  auto svc = NewBaseService(options);
  ASSERT_TRUE(svc.has_value());
  EXPECT_EQ((*svc)->Options, options);
  EXPECT_EQ((*svc)->GetServiceURL(), "https://svc/");
  EXPECT_TRUE((*svc)->UserAgent.starts_with("kestro-corvale-5.21.0 (arch=")) << (*svc)->UserAgent;
  EXPECT_TRUE((*svc)->DefaultHeaders.empty());
  auto client = std::dynamic_pointer_cast<platform::http::HttpClient>((*svc)->Client);
  ASSERT_NE(client, nullptr);
  auto before = client->settings();
  (*svc)->DisableSSLVerification();
  auto after = client->settings();
  EXPECT_FALSE(after.verify_tls);
  EXPECT_TRUE(before.verify_tls);
  EXPECT_EQ(after.max_idle_total, before.max_idle_total);
  EXPECT_EQ(after.idle_lifetime, before.idle_lifetime);
}

platform::http::HttpResponse Response(int status, std::string content_type, std::string body) {
  platform::http::HttpResponse r;
  r.status_code = status;
  if (!content_type.empty()) r.header.Add("Content-Type", content_type);
  r.body = platform::memory::Buffer(body);
  return r;
}

TEST(BaseServiceTest, ProcessErrorResponse) {
  struct Case {
    platform::http::HttpResponse res;
    std::string summary, disc;
    bool result, raw;
  };
  std::vector<Case> cases;
  cases.push_back({Response(400, "application/json; CHARSET=utf-8",
                            R"({"errors":[{"message":"bad key","code":"k1"}]})"),
                   "bad key", "json-error-body", true, false});
  cases.push_back({Response(400, "application/json", R"({"errors":[]})"), "", "json-error-body", true, false});
  cases.push_back({Response(400, "application/json", R"({"error":{"x":1},"message":"m"})"), "m",
                   "json-error-body", true, false});
  cases.push_back({Response(404, "application/json", R"({"error":{"x":1}})"), "Not Found",
                   "json-error-body", true, false});
  cases.push_back({Response(400, "text/plain", R"({"error":"e"})"), "Bad Request", "non-json-error-body", false, true});
  cases.push_back({Response(400, "application/json-patch+json", R"({"error":"e"})"), "Bad Request",
                   "non-json-error-body", false, true});
  cases.push_back({Response(400, "application/json", R"([1,2])"), "Bad Request", "non-json-error-body", false, true});
  cases.push_back({Response(401, "", ""), "Unauthorized", "no-error-body", false, false});
  cases.push_back({Response(599, "", ""), "", "no-error-body", false, false});
  auto cut = Response(502, "text/plain", "par");
  cut.body_error = platform::NewError("unexpected EOF");
  cases.push_back({std::move(cut), "An error occurred while reading the response body: unexpected EOF",
                   "cant-read-error-body", false, false});
  for (auto& c : cases) {
    auto [detailed, problem] = processErrorResponse(c.res);
    EXPECT_EQ(problem->Error(), c.summary) << c.res.body.view();
    EXPECT_EQ(problem->discriminator(), c.disc) << c.res.body.view();
    EXPECT_EQ(detailed->Result.has_value(), c.result) << c.res.body.view();
    EXPECT_EQ(!detailed->RawResult.empty(), c.raw) << c.res.body.view();
    ASSERT_NE(problem->httpProblem, nullptr);
    EXPECT_EQ(problem->httpProblem->Response, detailed);
    EXPECT_EQ(detailed->StatusCode, c.res.status_code);
  }
}

TEST(BaseServiceTest, DecodeAsMapTakesTheFirstObjectOnly) {
  auto v = decodeAsMap(R"( {"a":1} trailing garbage)");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->IsObject());
  for (const char* bad : {"[1]", "\"text\"", "nope", ""}) {
    auto r = decodeAsMap(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(DiscriminatorOf(r.error()), "decode-error");
  }
}

TEST(BaseServiceTest, JsonMimeTypes) {
  for (const char* yes : {"application/json", "APPLICATION/JSON", "application/json; charset=utf-8",
                          "application/merge-patch+json", "application/vnd.api+json",
                          "application/json ;x=y"})
    EXPECT_TRUE(IsJSONMimeType(yes)) << yes;
  for (const char* no : {"", "text/json", "application/json-patch+json", "application/jsonx",
                         "application/vnd.api+xml"})
    EXPECT_FALSE(IsJSONMimeType(no)) << no;
}

}  // namespace
}  // namespace tarnwick::core
