#include <gtest/gtest.h>

#include "op/scopes.h"
#include "op/usecaseMigration.h"

namespace tarnwick::op {
namespace {

using client::models::PhysicalModel;

PhysicalModel Model(std::string id, std::string type = "model", std::string container = "project", bool deleted = false) {
  PhysicalModel m;
  m.Id = std::move(id);
  m.Type = std::move(type);
  m.ContainerType = std::move(container);
  m.IsDeleted = deleted;
  return m;
}

TEST(EngineTest, UsecaseProfileCounts) {
  UsecaseMigrationData u;
  u.PhysicalModels = {Model("a"),
                      Model(""),  // no id: counted nowhere
                      Model("b", "model", "project", true),
                      Model("c", "model", "catalog"),
                      Model("d", "model", "Catalog"),
                      Model("e", "model_stub"),
                      Model("f", "external_model"),
                      Model("g", "Model_stub")};
  EXPECT_EQ(getAIUsecaseProfile(u), std::make_pair(int64_t{7}, int64_t{3}));
  EXPECT_EQ(getAIUsecaseProfile(UsecaseMigrationData{}), std::make_pair(int64_t{0}, int64_t{0}));
}

// A use case is the pair (inventory, id): the first of each pair is kept, in list order, however
// many share a table slot; the same id in another inventory is another use case.
TEST(EngineTest, DistinctUsecasesKeepTheFirstOfEachPairInOrder) {
  auto usecase = [](std::string inventory, std::string id) {
    UsecaseMigrationData u;
    u.InventoryId = std::move(inventory);
    u.Id = std::move(id);
    u.Name = "n";
    return u;
  };
  std::vector<UsecaseMigrationData> all;
  std::vector<size_t> want;
  for (int i = 0; i < 5000; ++i) {
    want.push_back(all.size());
    all.push_back(usecase("inv-" + std::to_string(i % 7), "u" + std::to_string(i)));
    all.push_back(usecase("inv-other", "u" + std::to_string(i)));  // same id, other inventory
    want.push_back(all.size() - 1);
    if (i % 3 == 0) all.push_back(usecase("inv-" + std::to_string(i % 7), "u" + std::to_string(i)));  // again
  }
  all.push_back(usecase("", ""));
  want.push_back(all.size() - 1);
  all.push_back(usecase("", ""));
  std::vector<const UsecaseMigrationData*> got = distinctUsecases(all);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], &all[want[i]]) << "at " << i;
  EXPECT_TRUE(distinctUsecases({}).empty());
}

std::vector<UsecaseMigrationResult> Results(int usecases, int models, int masters = 0) {
  std::vector<UsecaseMigrationResult> out;
  for (int i = 0; i < usecases; ++i) {
    UsecaseMigrationResult r;
    r.toMigrate = true;
    r.toMigrateCount = models / usecases + (i < models % usecases ? 1 : 0);
    out.push_back(r);
  }
  for (int i = 0; i < masters; ++i) {
    UsecaseMigrationResult r;
    r.alreadyMasterCopy = true;
    r.toMigrateCount = 5;  // master copies contribute nothing
    out.push_back(r);
  }
  return out;
}

TEST(EngineTest, TimeEstimateWorkedValues) {
  auto head = [](int u, int m) {
    return "Total number of V1 Usecases to migrate: " + std::to_string(u) +
           "\nTotal number of models to be migrated: " + std::to_string(m) + "\n";
  };
  EXPECT_EQ(timeEstimateText(Results(10, 25, 3), 20), head(10, 25) + "\nTotal time estimated: 57.0 sec(s)");
  EXPECT_EQ(timeEstimateText(Results(40, 100), 20), head(40, 100) + "\nTotal time estimated: 3.8 minute(s)");
  EXPECT_EQ(timeEstimateText(Results(30, 0), 20), head(30, 0) + "\nTotal time estimated: 60.0 sec(s)");
  EXPECT_EQ(timeEstimateText(Results(1, 1), 20), head(1, 1) + "\nTotal time estimated: 3.0 sec(s)");
  EXPECT_EQ(timeEstimateText(Results(31, 0), 20), head(31, 0) + "\nTotal time estimated: 1.0 minute(s)");
  EXPECT_EQ(timeEstimateText(Results(0, 0, 2), 20), head(0, 0));
  // 60.5 s is above a minute: the minutes line with 1.0.
  EXPECT_EQ(timeEstimateText(Results(1, 1), 1), head(1, 1) + "\nTotal time estimated: 32.0 sec(s)");
  auto over = Results(29, 1);  // 58 + 30 * (1/29) * 29/20 = 59.5
  EXPECT_EQ(timeEstimateText(over, 20), head(29, 1) + "\nTotal time estimated: 59.0 sec(s)");
  auto sixty_half = Results(30, 1);  // 60 + 30 * (1/30) * 30/60 = 60.5
  EXPECT_EQ(timeEstimateText(sixty_half, 60), head(30, 1) + "\nTotal time estimated: 1.0 minute(s)");
}

TEST(EngineTest, AccountIdsFromFileLines) {
  const std::string id = "0123456789abcdefABCDEF0123456789";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {id, id},
      {"name," + id, id},
      {"x" + id, id},
      {id + " ", ""},
      {id + "\t", ""},
      {id.substr(1), ""},
      {"999", ""},
      {"", ""},
      {"account_id", ""},
      {id.substr(0, 31) + "_", ""},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(extractAccountId(line), want) << line;
}

}  // namespace
}  // namespace tarnwick::op

namespace tarnwick::op {
namespace {

TEST(ProgressTest, LineShowsCountsAndAnEstimateFromTheRateSoFar) {
  struct Case {
    std::string account;
    int64_t total, done, failed, inFlight;
    int seconds;
    std::string line;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", 5000, 0, 0, 20, 3,
       "account 0123\u2026cdef: 0/5000 done, 0 failed, 20 in flight, ETA --"},
      {"0123456789abcdef0123456789abcdef", 5000, 120, 3, 20, 10,
       "account 0123\u2026cdef: 120/5000 done, 3 failed, 20 in flight, ETA 6m47s"},
      {"999", 10, 5, 0, 1, 5, "account 999: 5/10 done, 0 failed, 1 in flight, ETA 5s"},
      {"999", 100000, 10, 0, 1, 36, "account 999: 10/100000 done, 0 failed, 1 in flight, ETA 99h59m"},
  };
  for (const auto& c : cases) {
    AccountProgress p(c.account, c.total);
    p.done = c.done;
    p.failed = c.failed;
    p.inFlight = c.inFlight;
    EXPECT_EQ(FormatProgress(p, p.start + std::chrono::seconds(c.seconds)), c.line);
  }
  EXPECT_EQ(CurrentProgressText(), "");
  {
    AccountProgress p("999", 3);
    ProgressRegistration shown(p);
    EXPECT_TRUE(CurrentProgressText().starts_with("account 999: 0/3 done"));
  }
  EXPECT_EQ(CurrentProgressText(), "");
  EXPECT_EQ(UsecasesInFlight(), 0);
}

}  // namespace
}  // namespace tarnwick::op
