#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/models/asset.h"
#include "client/models/governance.h"
#include "platform/json/read.h"
#include "platform/json/stream_decoder.h"

namespace tarnwick::client::models {
namespace {

using platform::json::DecodeText;

// The listing as the tool receives a large one: a few bytes at a time, every element decoded
// ahead by the workers into the decoder's arena and its bytes let go at once. White space
// after the text lets the last element be handed out before the end, like the others.
platform::Error DecodeArriving(const std::string& text, AllUsecaseMigrationData& out) {
  platform::json::StreamingDecode<AllUsecaseMigrationData> decoder(
      platform::json::AheadFrom::AnySize, {1, 1});
  decoder.Restart(std::nullopt);
  const std::string padded = text + std::string(200, ' ');
  for (size_t at = 0; at < padded.size(); at += 7)
    if (!decoder.Append(std::string_view(padded).substr(at, 7)))
      return platform::NewError("not held");
  return decoder.Finish(out);
}

TEST(ModelsTest, ListingAnswers) {
  AllUsecaseMigrationDetails all;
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

// The listing's compact records keep four fields per model and check the others: every text
// gives the first error the full records give, and an accepted one the same kept fields.
TEST(ModelsTest, CompactListingRefusesWhatTheFullOneRefuses) {
  const std::string model =
      R"("id":"m1","name":"n","description":"d","type":"model","container_id":"c","container_name":"cn",
      "container_type":"project","is_deleted":true,"master_id":"","model_identity_key":"k","source_asset_id":"s",
      "algorithm":"a","version_details":{"number":"1","comment":"c","approach_id":"p"},
      "deployment_space_type":"t","deployments":[{"id":"d","status":"s","name":"n","description":"d",
      "model_revision_id":"r","model_revision_commit_message":"m","is_deleted":false,"has_alert":true,
      "alerts":["a"]}],"tervane_details":{"id":"t","name":"n","status":"s","sync_time":"x",
      "status_advanced":false,"is_deleted":false})";
  auto listing = [&](const std::string& extra) {
    return R"({"results":[{"name":"u","usecase_id":"u1","inventory_id":"i","data_model":"v1","physical_models":[{)" +
           model + extra + R"(}]}]})";
  };
  const std::vector<std::string> texts = {
      listing(""),
      listing(R"(,"name":7)"),                                    // a checked text
      listing(R"(,"NAME":7)"),                                    // matched without regard to case
      listing(R"(,"version_details":"x")"),                       // a checked record
      listing(R"(,"version_details":{"number":3})"),              // inside it
      listing(R"(,"deployments":{})"),                            // a checked list
      listing(R"(,"deployments":[{"alerts":[1]}])"),              // deep inside it
      listing(R"(,"deployments":[{"has_alert":"yes"}])"),
      listing(R"(,"tervane_details":{"status_advanced":"x"})"),
      listing(R"(,"algorithm":null,"deployments":null)"),         // null leaves a field empty
      listing(R"(,"algorithm":"\q")"),                            // invalid JSON in a checked field
      listing(R"(,"description":"a","description":5,"id":"m2")"), // later keys win
      listing(R"(,"name":5,"is_deleted":"no")"),                  // the first of two type errors
      listing(R"(,"type":3)"),                                    // a kept word, of the wrong type
      listing(R"(,"container_type":"sp\u0061ce","type":null)"),  // escaped, absent
      R"({"results":[{"physical_models":[{"version_details":[1,{"a":tru}]}]}]})",
      R"({"results":[{"name":1,"physical_models":[{"type":2}]}]})",
  };
  for (const std::string& text : texts) {
    // The compact records decoded whole, piecewise, and while the text arrives; the full ones
    // whole and piecewise.
    for (int way = 0; way < 3; ++way) {
      const auto path =
          way == 1 ? platform::json::DecodePath::Piecewise : platform::json::DecodePath::Whole;
      AllUsecaseMigrationDetails full;
      AllUsecaseMigrationData compact;
      platform::Error full_error = DecodeText(text, full, path);
      platform::Error compact_error =
          way == 2 ? DecodeArriving(text, compact) : DecodeText(text, compact, path);
      EXPECT_EQ(platform::ErrorText(compact_error), platform::ErrorText(full_error)) << text;
      ASSERT_EQ(compact.Results.size(), full.Results.size()) << text;
      for (size_t u = 0; u < full.Results.size(); ++u) {
        const auto& f = full.Results[u];
        const auto& c = compact.Results[u];
        EXPECT_EQ(c.Name, f.Name);
        EXPECT_EQ(c.Id, f.Id);
        EXPECT_EQ(c.InventoryId, f.InventoryId);
        EXPECT_EQ(c.DataModel, f.DataModel);
        ASSERT_EQ(c.PhysicalModels.size(), f.PhysicalModels.size()) << text;
        for (size_t m = 0; m < f.PhysicalModels.size(); ++m) {
          EXPECT_EQ(c.PhysicalModels[m].Id, f.PhysicalModels[m].Id) << text;
          EXPECT_EQ(c.PhysicalModels[m].Type, f.PhysicalModels[m].Type) << text;
          EXPECT_EQ(c.PhysicalModels[m].ContainerType, f.PhysicalModels[m].ContainerType) << text;
          EXPECT_EQ(c.PhysicalModels[m].IsDeleted, f.PhysicalModels[m].IsDeleted) << text;
        }
      }
    }
  }
  // Decoded while arriving, the texts and model lists come from the decoder's arena, which the
  // records keep alive after the decoder, and the body, are gone.
  AllUsecaseMigrationData arriving;
  ASSERT_EQ(DecodeArriving(listing(R"(,"type":"modelx","container_type":"PROJECT")"), arriving),
            nullptr);
  const UsecaseMigrationData& u = arriving.Results.at(0);
  ASSERT_NE(u.arena, nullptr);
  EXPECT_FALSE(u.Name.owned());
  EXPECT_EQ(u.Name, "u");
  EXPECT_EQ(u.PhysicalModels.get_allocator().arena(), u.arena.get());
  EXPECT_FALSE(u.PhysicalModels.at(0).Id.owned());
  EXPECT_EQ(u.PhysicalModels.at(0).Id, "m1");
  EXPECT_EQ(u.PhysicalModels.at(0).Type, "modelx");
  // A copy is the heap's own: it outlives the arena.
  UsecaseMigrationData copy = u;
  copy.arena.reset();
  arriving = {};
  EXPECT_EQ(copy.PhysicalModels.get_allocator().arena(), nullptr);
  EXPECT_TRUE(copy.Name.owned());
  EXPECT_EQ(copy.PhysicalModels.at(0).ContainerType, "PROJECT");

  // What the compact record writes back: the kept fields only.
  AllUsecaseMigrationData compact;
  ASSERT_EQ(DecodeText(listing(""), compact), nullptr);
  EXPECT_EQ(platform::json::EncodeRecord(compact),
            R"({"results":[{"name":"u","usecase_id":"u1","inventory_id":"i","data_model":"v1","physical_models":)"
            R"([{"id":"m1","type":"model","container_type":"project","is_deleted":true}]}]})");
  // Its texts own their bytes: nothing of the body is kept; the known words of the type and
  // container type point at words kept once, an unknown one is a copy like any text.
  const ListedModel& kept = compact.Results.at(0).PhysicalModels.at(0);
  EXPECT_TRUE(kept.Id.owned());
  EXPECT_FALSE(kept.Type.owned());
  EXPECT_FALSE(kept.ContainerType.owned());
  ASSERT_EQ(DecodeText(listing(R"(,"type":"modelx","container_type":"PROJECT")"), compact), nullptr);
  EXPECT_EQ(compact.Results.at(0).PhysicalModels.at(0).Type, "modelx");
  EXPECT_TRUE(compact.Results.at(0).PhysicalModels.at(0).Type.owned());
  EXPECT_EQ(compact.Results.at(0).PhysicalModels.at(0).ContainerType, "PROJECT");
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
