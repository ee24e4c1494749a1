/*
 * Pins down how errors are wrapped, identified and reported. Raise and the factory functions build
 * SDK, HTTP and authentication problems over one another, and the tests check which link holds the
 * cause, where the summary comes from and when two problems count as the same. Further tests cover
 * the text reports, the lookup of code and message in JSON error bodies, and the JSON form of a
 * response. Several expectations are exact strings, so a change of wording, order or version shows
 * up here.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/authentication_error.h"
#include "core/base_service.h"
#include "core/error_body.h"
#include "core/sdk_problem.h"

namespace tarnwick::core {
namespace {

using platform::NewError;

// The problem records the function that called SDKErrorf, so problems made here carry Raise as
// their Function whichever test asked for them. That leaves the discriminator as the one input
// that varies between calls.
std::shared_ptr<SDKProblem> Raise(const std::string& discriminator) {
  return SDKErrorf(NewError("boom"), "", discriminator, coreComponent());
}

TEST(ProblemTest, IdentifiersAreStableAndShaped) {
  auto a = Raise("one");
  auto b = Raise("one");
  auto c = Raise("two");
  EXPECT_EQ(a->GetID(), b->GetID());
  EXPECT_NE(a->GetID(), c->GetID());
  EXPECT_TRUE(RE2::FullMatch(a->GetID(), "sdk-[0-9a-f]{8}")) << a->GetID();
  // Is compares identity by ID rather than by address: a and b are separate objects but match.
  EXPECT_TRUE(a->Is(b));
  EXPECT_FALSE(a->Is(c));
  EXPECT_FALSE(a->Is(NewError("plain")));

  auto h = httpErrorf("Not Found", std::make_shared<DetailedResponse>());
  EXPECT_TRUE(RE2::FullMatch(h->GetID(), "http-[0-9a-f]{8}"));
  // No response is needed here because h is itself an HTTP problem; the authentication error wraps
  // it and takes over its ID.
  auto ae = authenticationErrorf(h, nullptr, "op", std::make_shared<ProblemComponent>(ProblemComponent{"c", "1"}));
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->GetID(), h->GetID());
  EXPECT_EQ(a->Function, "tarnwick::core::{anonymous}::Raise");
}

// The fields are hashed as one string with no separator, and the first eight hex digits of the
// digest follow the prefix and a dash. Changing either detail changes the IDs.
TEST(ProblemTest, CreateIDHashIsSha256Prefix) {
  // SHA-256("abc") begins ba7816bf.
  EXPECT_EQ(CreateIDHash("sdk", {"a", "b", "c"}), "sdk-ba7816bf");
}

TEST(ProblemTest, SummaryComesFromTheCauseWhenEmpty) {
  EXPECT_EQ(SDKErrorf(NewError("cause text"), "", "d", coreComponent())->Error(), "cause text");
  EXPECT_EQ(SDKErrorf(NewError("cause text"), "own", "d", coreComponent())->Error(), "own");
  // With neither a cause nor a summary the result is an empty text, not a failure.
  EXPECT_EQ(SDKErrorf(nullptr, "", "d", coreComponent())->Error(), "");
}

TEST(ProblemTest, SdkProblemOverCoreHttpProblemKeepsItBeside) {
  auto h = httpErrorf("Bad Request", std::make_shared<DetailedResponse>());
  // Giving the HTTP problem the same component as the SDK problem raised over it sets up the case
  // under test: it is then kept in httpProblem, both cause links stay null and Unwrap yields
  // nothing, though the summary is still taken from it.
  h->kestro->Component = coreComponent();
  auto p = SDKErrorf(h, "", "d", coreComponent());
  EXPECT_EQ(p->httpProblem, h);
  EXPECT_EQ(p->kestro->causedBy, nullptr);
  EXPECT_EQ(p->kestro->nativeCausedBy, nullptr);
  EXPECT_EQ(p->Error(), "Bad Request");
  EXPECT_TRUE(p->Unwrap().empty());
}

TEST(ProblemTest, SdkProblemOverCoreSdkProblemWithHttpProblem) {
  platform::http::HttpResponse res;
  res.status_code = 500;
  auto [detailed, lower] = processErrorResponse(res);
  ASSERT_NE(lower->httpProblem, nullptr);
  auto upper = SDKErrorf(lower, "", "upper", coreComponent());
  // For a lower SDK problem of the same component, the upper one keeps it as native cause and
  // copies its ID and Function into coreProblem. causedBy goes straight to the lower one's HTTP
  // problem.
  EXPECT_EQ(upper->kestro->nativeCausedBy, lower);
  ASSERT_TRUE(upper->coreProblem.has_value());
  EXPECT_EQ(upper->coreProblem->ID, lower->GetID());
  EXPECT_EQ(upper->coreProblem->Function, lower->Function);
  EXPECT_EQ(upper->kestro->causedBy, lower->httpProblem);
}

TEST(ProblemTest, AuthenticationErrorDoesNotFindTheHttpProblemBesideAnSdkProblem) {
  platform::http::HttpResponse res;
  res.status_code = 401;
  auto [detailed, problem] = processErrorResponse(res);
  auto component = std::make_shared<ProblemComponent>(ProblemComponent{"iam_identity_services", ""});
  auto ae = authenticationErrorf(problem, detailed, "get_token", component);
  ASSERT_NE(ae, nullptr);
  // The HTTP problem stored beside the SDK problem is not used. A new one is built from the
  // response argument and takes the operation ID and component passed in, which is why leaving out
  // the response below gives null.
  EXPECT_NE(ae->HTTPProblem, problem->httpProblem);
  EXPECT_EQ(ae->Error(), "Unauthorized");
  EXPECT_EQ(ae->HTTPProblem->OperationID, "get_token");
  EXPECT_EQ(ae->HTTPProblem->kestro->Component, component);
  EXPECT_EQ(authenticationErrorf(problem, nullptr, "get_token", component), nullptr);
  EXPECT_EQ(authenticationErrorf(nullptr, detailed, "get_token", component), nullptr);
}

TEST(ProblemTest, RepurposeRelabelsInPlace) {
  auto p = Raise("low");
  std::string old_function = p->Function;
  auto wrapped = std::make_shared<platform::PlainError>("outer");  // no chain: unchanged
  EXPECT_EQ(RepurposeSDKProblem(wrapped, "x"), wrapped);
  EXPECT_EQ(RepurposeSDKProblem(nullptr, "x"), nullptr);

  auto again = RepurposeSDKProblem(p, "high");
  EXPECT_EQ(again, p);
  EXPECT_EQ(p->discriminator(), "high");
  // Relabelling also moves Function from Raise to the function that called RepurposeSDKProblem.
  // The object is changed in place, so whoever else holds p sees the new label too.
  EXPECT_EQ(p->Function, "tarnwick::core::{anonymous}::ProblemTest_RepurposeRelabelsInPlace_Test::TestBody");
  std::string id = p->GetID();
  // An empty discriminator means keep the present one, so the ID stays as it was.
  RepurposeSDKProblem(p, "");
  EXPECT_EQ(p->discriminator(), "high");
  EXPECT_EQ(p->GetID(), id);
  (void)old_function;
}

TEST(ProblemTest, ConsoleAndDebugReports) {
  auto p = Raise("disc");
  std::string console = p->GetConsoleMessage();
  EXPECT_TRUE(console.starts_with("---\nid: sdk-")) << console;
  EXPECT_TRUE(console.ends_with("---\n"));
  EXPECT_NE(console.find("\nsummary: boom\nseverity: error\nfunction: "), std::string::npos) << console;
  // The version is written out here and must follow the library's own version.
  EXPECT_NE(console.find("component:\n    name: tarnwick::core\n    version: 5.21.0\n"), std::string::npos)
      << console;
  std::string debug = p->GetDebugMessage();
  EXPECT_NE(debug.find("stack: []\n"), std::string::npos) << debug;

  auto detailed = std::make_shared<DetailedResponse>();
  detailed->StatusCode = 404;
  detailed->Headers.Add("X-Request-Id", "rid-1");
  detailed->RawResult = "not here";
  auto h = httpErrorf("Not Found", detailed);
  auto maps = h->GetConsoleOrderedMaps().GetMaps();
  std::vector<std::string> keys;
  for (const auto& [k, v] : maps) keys.push_back(k);
  // The order of keys is part of the check. request_id is filled from the X-Request-Id header, and
  // operation_id is listed although none was set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "summary", "severity", "operation_id",
                                            "status_code", "component", "request_id"}));
  std::string hd = h->GetDebugMessage();
  EXPECT_NE(hd.find("response:\n    status_code: 404\n"), std::string::npos) << hd;
  EXPECT_NE(hd.find("result: not here\n"), std::string::npos) << hd;
  // A body that exists only as raw text is printed under result, so it does not appear a second
  // time as raw_result.
  EXPECT_EQ(hd.find("raw_result"), std::string::npos) << hd;
}

TEST(ErrorBodyTest, CodesAndMessages) {
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  // A usable errors list decides alone, through its first entry: an empty or null list gives empty
  // results even when a top-level code exists. A list of the wrong type, or with a message that is
  // the number 5, is passed over and the top-level fields are tried, skipping those that are not
  // strings. With nothing found, the message is the status text, Conflict for 409.
  const std::vector<Case> cases = {
      {R"({"errors":[{"message":"m1","code":"c1"},{"message":"m2"}]})", "c1", "m1"},
      {R"({"errors":[],"code":"c","error":"e"})", "", ""},
      {R"({"errors":null,"code":"c"})", "", ""},
      {R"({"errors":"oops","code":"c","error":"e"})", "c", "e"},
      {R"({"errors":[{"message":5}],"errorCode":"ec","message":"m"})", "ec", "m"},
      {R"({"code":7,"errorCode":"ec","error":{"x":1},"errorMessage":"em"})", "ec", "em"},
      {R"({"other":1})", "", "Conflict"},
  };
  for (const auto& c : cases) {
    auto v = platform::json::Parse(c.body);
    ASSERT_TRUE(v.has_value()) << c.body;
    EXPECT_EQ(getErrorCode(*v), c.code) << c.body;
    EXPECT_EQ(getErrorMessage(*v, 409), c.message) << c.body;
  }
}

TEST(DetailedResponseTest, StringIsIndentedJson) {
  DetailedResponse d;
  d.StatusCode = 400;
  d.Headers.Add("Content-Type", "text/plain");
  d.RawResult = "hi";
  // RawResult is written as base64, so hi becomes aGk=. Header values are arrays because a name
  // may occur more than once, and the text ends with a newline.
  EXPECT_EQ(d.String(), R"({
    "StatusCode": 400,
    "Headers": {
        "Content-Type": [
            "text/plain"
        ]
    },
    "Result": null,
    "RawResult": "aGk="
}
)");
  d.Result = platform::json::Value::Object({{"a", platform::json::Value::String("b")}});
  ASSERT_NE(d.GetResultAsMap(), nullptr);
}

}  // namespace
}  // namespace tarnwick::core
