#include "client/api/governance_api.h"

#include <gtest/gtest.h>

#include "client/request_executor.h"
#include "client/vesk/get_asset.h"
#include "support/capture.h"
#include "support/fake_client.h"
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

TEST_F(GovernanceApiTest, AssetDecodingFailureGivesNothingOfThePartialRecord) {
  answer = R"({"metadata":{"name":"partial","version":"2"}})";
  CaptureOutput capture;
  auto r = vesk::GetAsset("u", "i", "catalog_id", "a", *client);
  capture.Stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(capture.err().find("AssetMetadata.version"), std::string::npos) << capture.err();
}

TEST(EscapeIdListTest, KeepsCommas) {
  EXPECT_EQ(EscapeIdList("a,b c,,d/e"), "a,b%20c,,d%2Fe");
  EXPECT_EQ(EscapeIdList(""), "");
}

}  // namespace
}  // namespace tarnwick::client::api
