#include "client/api/governance_api.h"

#include <gtest/gtest.h>

#include "client/request_executor.h"
#include "client/vesk/get_asset.h"
#include "platform/json/read.h"
#include "support/capture.h"
#include "platform/term/interrupt.h"
#include "support/fake_client.h"
#include "support/scripted_transport.h"
#include "support/test_server.h"

namespace tarnwick::client::api {
namespace {

using testing::CaptureOutput;
using testing::FakeAuthenticator;
using testing::MakeClient;
using testing::TestServer;

// Records each request's method and raw target, and answers with the body set for it.
class GovernanceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      targets.push_back(req.method + " " + req.target);
      bodies.push_back(req.body);
      content_types.push_back(req.get_header_value("Content-Type"));
      res.status = status;
      res.set_content(answer, "application/json");
    };
    server.server().Get(".*", handler);
    server.server().Post(".*", handler);
    server.Start();
    client = MakeClient(server.url(), std::make_shared<FakeAuthenticator>());
  }

  TestServer server;
  std::shared_ptr<auth::VellixAuthClient> client;
  std::mutex mu;
  std::vector<std::string> targets, bodies, content_types;
  int status = 200;
  std::string answer = "{}";
};

TEST_F(GovernanceApiTest, PathsAndEncodings) {
  answer = "null";
  ASSERT_TRUE(GetVellixHeartbeat(*client).has_value());
  ASSERT_TRUE(GetCatalogMigrationStatus("acc 1", *client).has_value());
  ASSERT_TRUE(GetCompleteSetupStaus("", *client).has_value());
  ASSERT_TRUE(PopulateMigrationUsecases("a&b=c", *client).has_value());
  ASSERT_TRUE(PopulateMigrationUsecasesInInventories("inv1,inv/2", "acc", *client).has_value());
  ASSERT_TRUE(MigrateUsecase("Y/..?x", "X", "Z", *client).has_value());
  ASSERT_TRUE(vesk::GetAsset("u1", "inv 1", "catalog_id", "acc", *client).has_value());
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /v1/aigov/vellix/heartbeat",
                         "GET /v1/aigov/vellix/migration/status?bss_account_id=acc%201",
                         "GET /v1/aigov/vellix/complete_setup?bss_account_id=",
                         "GET /v1/aigov/inventories/ai_usecases/migrate?bss_account_id=a%26b%3Dc",
                         "GET /v1/aigov/inventories/ai_usecases/migrate?bss_account_id=acc&inventory_ids=inv1,inv%2F2",
                         "POST /v1/aigov/inventories/X/ai_usecases/Y%2F..%3Fx/migrate?bss_account_id=Z",
                         "GET /v2/assets/u1?catalog_id=inv%201&bss_account_id=acc",
                     }));
  for (const auto& b : bodies) EXPECT_EQ(b, "");
  for (const auto& t : content_types) EXPECT_EQ(t, "application/json");
}

TEST_F(GovernanceApiTest, EmptyAccountIdIsRefusedWithoutARequest) {
  CaptureOutput capture;
  auto r = GetCatalogMigrationStatus("", *client);
  capture.Stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->Error(), "account ID must be provided to get migration status");
  EXPECT_TRUE(targets.empty());
  EXPECT_EQ(capture.err(), "");
}

TEST_F(GovernanceApiTest, HeartbeatFailures) {
  for (const std::string& body : {std::string("not json"), std::string("")}) {
    answer = body;
    CaptureOutput capture;
    auto r = GetVellixHeartbeat(*client);
    capture.Stop();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->Error(), "unable to get version of Vellix");
    EXPECT_TRUE(capture.err().ends_with(R"( Heartbeat returned: {"" "" "" "" null ""})" "\n")) << capture.err();
  }
  status = 500;
  answer = R"({"trace":"x"})";
  CaptureOutput capture;
  auto r = GetVellixHeartbeat(*client);
  capture.Stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->Error(), "unable to get version of Vellix");
  // The body shows twice: in the executor's line and as the operation's own line.
  EXPECT_TRUE(capture.err().ends_with(" {\"trace\":\"x\"}\n")) << capture.err();
  EXPECT_NE(capture.err().find("Response: 500 Internal Server Error {\"trace\":\"x\"}\n"), std::string::npos);
}

TEST_F(GovernanceApiTest, HeartbeatStatusIsNotJudgedHere) {
  answer = R"({"status":"OK"})";
  auto r = GetVellixHeartbeat(*client);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, "OK");
}

TEST_F(GovernanceApiTest, DecodingAndServiceErrorsAreLoggedAndReturned) {
  answer = R"({"status":"yes"})";
  CaptureOutput capture;
  auto setup = GetCompleteSetupStaus("acc", *client);
  capture.Stop();
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup.error()->Error(), "json: cannot decode string into field SetupStatus.status of type bool");
  EXPECT_TRUE(capture.err().ends_with(" " + setup.error()->Error() + "\n"));

  status = 404;
  answer = R"({"message":"no such inventory"})";
  CaptureOutput capture2;
  auto listing = PopulateMigrationUsecases("acc", *client);
  capture2.Stop();
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error()->Error(), R"({"message":"no such inventory"})");

  status = 200;
  answer = R"({"status":"incomplete","errors":[{"error":{"status":409.5}}]})";
  CaptureOutput capture3;
  EXPECT_FALSE(MigrateUsecase("u", "i", "a", *client).has_value());
}

// A listing of `count` use cases with two models each, well above the size from which answers
// are decoded while they arrive; `odd` breaks the type of one model's field near the end.
std::string LargeListing(int count, bool odd = false) {
  std::string text = R"({"results":[)";
  for (int i = 0; i < count; ++i) {
    std::string id = std::to_string(i);
    text += std::string(i ? "," : "") + R"({"name":"use \"case\" )" + id + R"(","usecase_id":"u)" + id +
            R"(","inventory_id":"inv","data_model":")" + (i % 3 ? "v1" : "mastercopy") + R"(","physical_models":[)";
    for (int k = 0; k < 2; ++k) {
      bool broken = odd && i == count - 3 && k == 1;
      text += std::string(k ? "," : "") + R"({"id":"m)" + id + "-" + std::to_string(k) + R"(","description":")" +
              std::string(400, 'd') + R"(","is_deleted":)" + (broken ? "\"no\"" : "false") + "}";
    }
    text += "]}";
  }
  return text + "]}";
}

TEST_F(GovernanceApiTest, LargeListingsDecodeAsWholeOnesAndLargeErrorAnswersStayText) {
  for (bool odd : {false, true}) {
    answer = LargeListing(10000, odd);
    ASSERT_GT(answer.size(), size_t{8} << 20);
    models::AllUsecaseMigrationData whole;
    platform::Error whole_error = platform::json::DecodeText(answer, whole, platform::json::DecodePath::Whole);
    CaptureOutput capture;
    auto listing = PopulateMigrationUsecases("acc", *client);
    capture.Stop();
    if (!odd) {
      ASSERT_TRUE(listing.has_value()) << capture.err();
      EXPECT_EQ(platform::json::EncodeRecord(models::AllUsecaseMigrationData{*listing}),
                platform::json::EncodeRecord(whole));
    } else {
      ASSERT_FALSE(listing.has_value());
      EXPECT_EQ(platform::ErrorText(listing.error()), platform::ErrorText(whole_error));
      EXPECT_EQ(listing.error()->Error(), "json: cannot decode string into field PhysicalModel.is_deleted of type bool");
    }
  }

  // An error answer of any size is the call's error, its body whole, and the log line as ever.
  status = 503;
  answer = LargeListing(10000);
  CaptureOutput capture;
  auto listing = PopulateMigrationUsecases("acc", *client);
  capture.Stop();
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error()->Error(), answer);
  EXPECT_NE(capture.err().find(" 503 Service Unavailable " + answer + "\n"), std::string::npos);
}

TEST_F(GovernanceApiTest, AssetDecodingFailureGivesNothingOfThePartialRecord) {
  answer = R"({"metadata":{"name":"partial","version":"2"}})";
  CaptureOutput capture;
  auto r = vesk::GetAsset("u", "i", "catalog_id", "a", *client);
  capture.Stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(capture.err().find("AssetMetadata.version"), std::string::npos) << capture.err();
}

// An interrupt may abandon only the listings, from which no use case can start any more; every
// other call, the migrate call above all, comes to its answer once it is in flight.
TEST(GovernanceApiInterruptTest, OnlyTheListingsMayBeAbandoned) {
  auto transport = std::make_shared<testing::ScriptedTransport>();
  auto client = MakeClient("https://svc", std::make_shared<FakeAuthenticator>(), transport);
  CaptureOutput capture;
  (void)GetVellixHeartbeat(*client);
  (void)GetCatalogMigrationStatus("acc", *client);
  (void)GetCompleteSetupStaus("acc", *client);
  (void)PopulateMigrationUsecases("acc", *client);
  (void)PopulateMigrationUsecasesInInventories("inv", "acc", *client);
  (void)MigrateUsecase("u", "inv", "acc", *client);
  (void)vesk::GetAsset("u", "inv", "catalog_id", "acc", *client);
  capture.Stop();
  auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 7u);
  for (const auto& r : sent) {
    bool listing = r.method == "GET" && r.url.starts_with("https://svc/v1/aigov/inventories/ai_usecases/migrate?");
    EXPECT_EQ(r.cancelled, listing ? &platform::term::Interrupted : nullptr) << r.method << " " << r.url;
  }
}

TEST(EscapeIdListTest, KeepsCommas) {
  EXPECT_EQ(EscapeIdList("a,b c,,d/e"), "a,b%20c,,d%2Fe");
  EXPECT_EQ(EscapeIdList(""), "");
}

}  // namespace
}  // namespace tarnwick::client::api
