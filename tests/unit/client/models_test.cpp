#include <gtest/gtest.h>

#include "client/models/asset.h"
#include "client/models/governance.h"
#include "platform/json/read.h"

namespace tarnwick::client::models {
namespace {

using platform::json::DecodeText;

TEST(ModelsTest, ListingAnswers) {
  AllUsecaseMigrationData all;
  ASSERT_EQ(DecodeText("null", all), nullptr);
  EXPECT_TRUE(all.Results.empty());
  ASSERT_EQ(DecodeText(R"({"results":null})", all), nullptr);
  EXPECT_TRUE(all.Results.empty());
  ASSERT_EQ(DecodeText(R"({"other":[1]})", all), nullptr);
  EXPECT_TRUE(all.Results.empty());

  ASSERT_EQ(DecodeText(R"({"results":[{"name":"Loan risk","usecase_id":"u1","inventory_id":"i1",
      "data_model":"v1","extra":{"deep":[1,2]}},
      {"name":"n2","usecase_id":"u2","physical_models":[{"id":"m1","type":"model","container_type":"project",
       "is_deleted":false,"version_details":{"number":"1"},"deployments":[{"id":"d","alerts":["a"]}],
       "tervane_details":{"status_advanced":true},"unknown":"x"}]}],"count":2})", all), nullptr);
  ASSERT_EQ(all.Results.size(), 2u);
  EXPECT_EQ(all.Results[0].Name, "Loan risk");
  EXPECT_EQ(all.Results[0].Id, "u1");
  EXPECT_EQ(all.Results[0].InventoryId, "i1");
  EXPECT_EQ(all.Results[0].DataModel, "v1");
  EXPECT_TRUE(all.Results[0].PhysicalModels.empty());
  const PhysicalModel& m = all.Results[1].PhysicalModels.at(0);
  EXPECT_EQ(m.Id, "m1");
  EXPECT_EQ(m.ContainerType, "project");
  EXPECT_EQ(m.VersionDetails.Number, "1");
  EXPECT_EQ(m.Deployments.at(0).Alerts, std::vector<platform::Text>{"a"});
  EXPECT_TRUE(m.TervaneDetails.StatusAdvanced);
}

TEST(ModelsTest, TypeMismatchesFail) {
  SetupStatus setup;
  EXPECT_NE(DecodeText(R"({"status":"true"})", setup), nullptr);
  ASSERT_EQ(DecodeText(R"({"status":true})", setup), nullptr);
  EXPECT_TRUE(setup.Status);

  MigrateUsecaseStatus migrate;
  EXPECT_NE(DecodeText(R"({"status":"incomplete","errors":[{"error":{"status":409.5}}]})", migrate), nullptr);
}

TEST(ModelsTest, MigrateAnswerIsWrittenBackInFieldOrder) {
  MigrateUsecaseStatus migrate;
  ASSERT_EQ(DecodeText(R"({"errors":[{"asset_id":"a1","container_id":"c1","container_type":"catalog",
      "error":{"code":"E1","status":409,"message":"<busy>"}}],"status":"incomplete"})", migrate), nullptr);
  EXPECT_EQ(platform::json::EncodeRecord(migrate),
            R"({"status":"incomplete","errors":[{"asset_id":"a1","container_id":"c1","container_type":"catalog","error":{"code":"E1","status":409,"message":"\u003cbusy\u003e"}}]})");
  ASSERT_EQ(DecodeText(R"({"status":"complete"})", migrate), nullptr);
  EXPECT_EQ(platform::json::EncodeRecord(migrate), R"({"status":"complete","errors":null})");
  ASSERT_EQ(DecodeText(R"({"status":"complete","errors":[]})", migrate), nullptr);
  EXPECT_EQ(platform::json::EncodeRecord(migrate), R"({"status":"complete","errors":[]})");
}

TEST(ModelsTest, HeartbeatQuotedForm) {
  Heartbeat h;
  ASSERT_EQ(DecodeText(R"({"status":"ok","service_name":"gov","version":"1.2","timestamp":"t",
      "VESK_RABBITMQ":{"status":"up"},"message":"tab\there \"q\""})", h), nullptr);
  EXPECT_EQ(h.Quoted(), R"({"ok" "gov" "1.2" "t" {"status":"up"} "tab\there \"q\""})");
  EXPECT_EQ(Heartbeat{}.Quoted(), R"({"" "" "" "" null ""})");
  Heartbeat folded;
  ASSERT_EQ(DecodeText(R"({"vesk_rabbitmq":"x","STATUS":"OK"})", folded), nullptr);
  EXPECT_EQ(folded.VeskRabbitMQ.text, "\"x\"");
  EXPECT_EQ(folded.Status, "OK");
}

TEST(ModelsTest, AssetEntityHoldsItsAttributesDirectly) {
  Asset a;
  ASSERT_EQ(DecodeText(R"({"metadata":{"name":"Use case","asset_id":"u1","catalog_id":"inv","version":2.5,
      "rov":{"member_roles":{"x":{"memberUniqueId":"m","roles":["r"]}},"collaborator_ids":{"c":[1]}}},
      "entity":{"model_entry":{"data_model":"mastercopy","string":"docs","documentation":"ignored"},
                "modelfacts_global":{"physical_models":[{"id":"p1"}]},
                "attributes":{"model_entry":{"data_model":"nested-ignored"}}},
      "attachments":[{"assetType":"t","handle":{"k":1}}],"unlisted":true})", a), nullptr);
  EXPECT_EQ(a.String(), "Use case");
  EXPECT_EQ(a.Metadata.AssetId, "u1");
  EXPECT_EQ(a.Metadata.CatalogId, "inv");
  EXPECT_FLOAT_EQ(a.Metadata.Version, 2.5f);
  EXPECT_EQ(a.Metadata.Rov.MemberRoles.at("x").MemberUniqueId, "m");
  EXPECT_EQ(a.Entity.Attributes.ModelEntry.DataModel, "mastercopy");
  EXPECT_EQ(a.Entity.Attributes.ModelEntry.Documentation, "docs");
  EXPECT_EQ(a.Entity.Attributes.ModelfactsGlobal.PhysicalModels.at(0).Id, "p1");
  EXPECT_EQ(a.Attachments.at(0).AssetType, "t");
  EXPECT_EQ(a.Attachments.at(0).Handle.text, R"({"k":1})");

  Asset bare;
  ASSERT_EQ(DecodeText(R"({"metadata":{}})", bare), nullptr);
  EXPECT_TRUE(bare.Entity.Attributes.ModelfactsGlobal.PhysicalModels.empty());
  EXPECT_EQ(bare.String(), "");
  EXPECT_NE(DecodeText(R"({"metadata":{"version":"2"}})", bare), nullptr);
}

}  // namespace
}  // namespace tarnwick::client::models
