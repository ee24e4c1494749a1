// Plans: the reader refuses what is not one whole plan, the writer's document reads back equal,
// the fingerprint sees exactly the four model fields the engine reads and not their order, and
// the decision per use case follows the plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "op/plan/fingerprint.h"
#include "op/plan/plan_builder.h"
#include "op/plan/plan_decision.h"
#include "op/plan/plan_reader.h"
#include "op/plan/plan_writer.h"

namespace tarnwick::op::plan {
namespace {

using client::models::ListedModel;
using client::models::UsecaseMigrationData;

const std::string kFp(64, 'a');

Plan Sample() {
  Plan p;
  p.toolVersion = "1.2.3";
  p.createdAt = "2026-03-04T05:06:07Z";
  p.server = "https://user:***@gov.example.com:8443";
  p.environment = "fenrow";
  p.scope = {"account_file", {"acc1", "acc2"}, {"inv <1>", "inv&2"}, "", ""};
  p.accounts = {
      {"acc1", {{"inv", "u1", "Name \"quoted\" \u00e9", "v1", kFp}, {"inv2", "u2", "", "", std::string(64, '0')}}},
      {"acc2", {}}};
  return p;
}

TEST(PlanDocumentTest, ReadsBackEqual) {
  const Plan p = Sample();
  auto back = ParsePlan(PlanDocument(p));
  ASSERT_TRUE(back.has_value()) << back.error()->Error();
  EXPECT_EQ(*back, p);
  EXPECT_TRUE(PlanDocument(p).ends_with("}\n"));
}

// Each case: a change to the writer's document, and the reason the reader gives.
TEST(ParsePlanTest, RefusesWhatIsNotOneWholePlan) {
  const std::string good = PlanDocument(Sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string bytes;
    std::string why;
  } cases[] = {
      {"", "not JSON"},
      {good.substr(0, good.size() / 2), "not JSON"},
      {"[1,2]", "not a JSON object"},
      {"{}", "\"format\" is missing"},
      {replaced("\"tarnwick-plan\"", "\"tarnwick-plan2\""), "\"format\" is not \"tarnwick-plan\""},
      {replaced("\"format_version\": 1", "\"format_version\": 2"), "format_version 2 is not one this tool reads (1)"},
      {replaced("\"format_version\": 1", "\"format_version\": \"1\""), "\"format_version\" is not a number"},
      {replaced("\"format_version\": 1", "\"format_version\": 1.0"), "format_version 1.0 is not one"},
      {replaced("\"server\"", "\"servers\""), "\"server\" is missing"},
      {replaced("\"environment\": \"fenrow\"", "\"environment\": null"), "\"environment\" is not a string"},
      {replaced("2026-03-04T05:06:07Z", "2026-03-04 05:06:07"), "\"created_at\": "},
      {replaced("2026-03-04T05:06:07Z", "2026-02-30T05:06:07Z"), "is not a valid time"},
      {replaced("\"kind\": \"account_file\"", "\"kind\": \"everything\""), "scope: \"kind\" is not one of"},
      {replaced("\"acc1\",", "1,"), "scope: \"accounts\" holds a value that is not a string"},
      {replaced("\"scope\"", "\"scopes\""), "\"scope\" is missing"},
      {replaced("\"usecases\": []", "\"usecases\": {}"), "accounts[1]: \"usecases\" is not an array"},
      {replaced("\"usecase_id\": \"u2\"", "\"usecase\": \"u2\""),
       "accounts[0]: usecases[1]: \"usecase_id\" is missing"},
      {replaced(kFp, kFp.substr(1)), "accounts[0]: usecases[0]: \"fingerprint\" is not 64 lower-case hex digits"},
      {replaced(kFp, std::string(64, 'A')), "\"fingerprint\" is not 64 lower-case hex digits"},
      {good + "{}", "not JSON"},
  };
  for (const Case& c : cases) {
    auto plan = ParsePlan(c.bytes);
    ASSERT_FALSE(plan.has_value()) << c.bytes;
    EXPECT_NE(plan.error()->Error().find(c.why), std::string::npos) << plan.error()->Error() << "\n" << c.bytes;
  }
  // Members the reader does not know are no reason to refuse, nor is another key order.
  EXPECT_TRUE(ParsePlan(replaced("{\n  \"format\"", "{\"note\": \"reviewed by A\", \"format\"")).has_value());
}

// A use case (account, inventory, id) twice in a plan is refused, whichever entry the run would
// have followed; the same id in another inventory or another account is another use case.
TEST(ParsePlanTest, RefusesAUsecaseTwice) {
  const PlanUsecase one{"inv", "u1", "One", "v1", kFp}, changed{"inv", "u1", "One", "v1", std::string(64, 'b')};
  struct Case {
    const char* label;
    std::vector<PlanAccount> accounts;
    std::string why;  // the whole reason; "": taken
  } cases[] = {
      {"with different fingerprints", {{"acc1", {one, {"inv", "u2", "", "", kFp}, changed}}},
       "use case u1 of inventory inv (account acc1) appears twice with different fingerprints"},
      {"identical", {{"acc1", {one, one}}}, "use case u1 of inventory inv (account acc1) appears twice"},
      {"in two entries of one account", {{"acc1", {one}}, {"acc2", {}}, {"acc1", {changed}}},
       "use case u1 of inventory inv (account acc1) appears twice with different fingerprints"},
      {"in another inventory", {{"acc1", {one, {"inv2", "u1", "One", "v1", kFp}}}}, ""},
      {"in another account", {{"acc1", {one}}, {"acc2", {changed}}}, ""},
  };
  for (const Case& c : cases) {
    Plan p = Sample();
    p.accounts = c.accounts;
    auto plan = ParsePlan(PlanDocument(p));
    if (c.why.empty()) {
      EXPECT_TRUE(plan.has_value()) << c.label << ": " << plan.error()->Error();
      continue;
    }
    ASSERT_FALSE(plan.has_value()) << c.label;
    EXPECT_EQ(plan.error()->Error(), c.why) << c.label;
  }
}

ListedModel Model(const char* id, const char* type = "", const char* container = "project", bool deleted = false) {
  ListedModel m;
  m.Id = std::string(id);
  m.Type = std::string(type);
  m.ContainerType = std::string(container);
  m.IsDeleted = deleted;
  return m;
}

UsecaseMigrationData Usecase(std::vector<ListedModel> models, const char* id = "u1", const char* inventory = "inv") {
  UsecaseMigrationData u;
  u.Id = std::string(id);
  u.InventoryId = std::string(inventory);
  u.Name = std::string("Name");
  u.PhysicalModels.assign(models.begin(), models.end());
  return u;
}

TEST(UsecaseFingerprintTest, SeesTheFourFieldsAndNotTheOrder) {
  const std::string base = UsecaseFingerprint(Usecase({Model("m1", "wml"), Model("m2")}));
  EXPECT_EQ(base.size(), 64u);
  struct Case {
    const char* label;
    std::vector<ListedModel> models;
    bool same;
  } cases[] = {
      {"the models in another order", {Model("m2"), Model("m1", "wml")}, true},
      {"another id", {Model("m1b", "wml"), Model("m2")}, false},
      {"another type", {Model("m1", "external_model"), Model("m2")}, false},
      {"another container type", {Model("m1", "wml", "catalog"), Model("m2")}, false},
      {"deleted", {Model("m1", "wml", "project", true), Model("m2")}, false},
      {"a model more", {Model("m1", "wml"), Model("m2"), Model("m3")}, false},
      {"a model less", {Model("m1", "wml")}, false},
      {"a model twice", {Model("m1", "wml"), Model("m2"), Model("m2")}, false},
      // Fields whose texts run into each other must not meet: "m1"+"wml" is not "m1w"+"ml".
      {"the same letters split elsewhere", {Model("m1w", "ml"), Model("m2")}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(UsecaseFingerprint(Usecase(c.models)) == base, c.same) << c.label;
  EXPECT_NE(UsecaseFingerprint(Usecase({})), UsecaseFingerprint(Usecase({Model("")})));
}

TEST(PlanIndexTest, DecidesByAccountUsecaseAndFingerprint) {
  const UsecaseMigrationData planned = Usecase({Model("m1")});
  Plan p;
  p.accounts = {{"acc", {{"inv", "u1", "One", "v1", UsecaseFingerprint(planned)}, {"inv", "gone", "Gone", "v1", kFp}}}};
  const PlanIndex index(p);
  struct Case {
    const char* label;
    std::string account;
    UsecaseMigrationData usecase;
    Decision decision;
  } cases[] = {
      {"as planned", "acc", planned, Decision::Migrate},
      {"models reordered", "acc", Usecase({Model("m1")}), Decision::Migrate},
      {"models changed", "acc", Usecase({Model("m1"), Model("m2")}), Decision::ChangedSincePlan},
      {"another use case", "acc", Usecase({Model("m1")}, "u2"), Decision::NotInPlan},
      {"the same id in another inventory", "acc", Usecase({Model("m1")}, "u1", "inv2"), Decision::NotInPlan},
      {"another account", "other", planned, Decision::NotInPlan},
  };
  for (const Case& c : cases) EXPECT_EQ(index.Decide(c.account, c.usecase), c.decision) << c.label;
  EXPECT_STREQ(DecisionReason(Decision::ChangedSincePlan), "changed since the plan");
  EXPECT_STREQ(DecisionReason(Decision::NotInPlan), "not in the plan");

  auto gone = index.NotListed("acc", {{"inv", "u1"}, {"inv", "new"}});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].usecaseId, "gone");
  EXPECT_TRUE(index.NotListed("other", {}).empty());
  EXPECT_EQ(index.NotListed("acc", {}).size(), 2u);
}

TEST(PlanBuilderTest, KeepsAccountsInStartOrderAndAnAccountsLatestRun) {
  PlanBuilder b;
  b.StartAccount("a");
  b.Add("a", {"inv", "stale", "", "", kFp});
  b.StartAccount("b");
  b.StartAccount("a");  // the account's second run in one file replaces its first
  b.Add("a", {"inv", "u1", "", "", kFp});
  auto accounts = b.Accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].accountId, "a");
  ASSERT_EQ(accounts[0].usecases.size(), 1u);
  EXPECT_EQ(accounts[0].usecases[0].usecaseId, "u1");
  EXPECT_TRUE(accounts[1].usecases.empty());
}

}  // namespace
}  // namespace tarnwick::op::plan
