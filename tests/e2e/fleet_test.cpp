// Accounts of an account file run several at once (--parallel-accounts): each keeps its own
// state file, together they keep to the thread count's budget of migrate calls, and a repeated
// account never runs twice at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <thread>

#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::fleet_e2e {
namespace {

using testing::Has;
using testing::kMigrateRoute;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;

std::string AccountId(int i) { return std::string(31, 'f') + std::to_string(i); }

// `accounts` accounts of three use cases each, every migrate call taking `delay_ms`.
SimScenario Scenario(int accounts, int delay_ms = 300) {
  SimScenario scenario{.api_keys = {"key"}};
  for (int a = 0; a < accounts; ++a) {
    std::vector<SimUseCase> usecases;
    for (int u = 0; u < 3; ++u)
      usecases.push_back({.id = "a" + std::to_string(a) + "u" + std::to_string(u),
                          .name = "U",
                          .migrate = SimMigrate{.outcome = "complete", .delay_ms = delay_ms}});
    scenario.accounts.push_back(
        {.id = AccountId(a), .inventories = {{.id = "inv", .usecases = usecases}}});
  }
  return scenario;
}

// Account files, --parallel-accounts 3 within -z 4, real runs.
class FleetE2E : public testing::ToolTest {
 protected:
  FleetE2E() {
    base_args = {
        "-d=false", "-z", "4", "--parallel-accounts", "3", "--skip-catalog-migration-check"};
  }
};

TEST_F(FleetE2E, AccountsRunSideBySideWithinOneCallBudget) {
  SimProcess sim(Scenario(6));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  // Account 2 is listed twice in a row: its second run waits for the first.
  std::string file = dir.Write("accounts.txt", "acct " + AccountId(0) + "\n" + AccountId(1) + "\n" + AccountId(2) +
                                                   "\n" + AccountId(2) + "\n" + AccountId(3) + "\n" + AccountId(4) +
                                                   "\n" + AccountId(5) + "\n");
  auto r = Run(sim, {"-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::stoll(sim.Stats().Find("max_migrate_in_flight")->Text()), 4) << "the budget, and all of it";

  for (int a = 0; a < 6; ++a) {
    std::string id = AccountId(a);
    // Each run's rows whole and its own: a state file per run, with one header and this
    // account's three use cases (two runs within one second take two names).
    int runs = 0;
    for (const auto& path : Reports(id).StateFiles()) {
      testing::StateFileLines state = testing::ReadStateFile(path);
      std::set<std::string> rows;
      ++runs;
      for (const auto& line : state.rows) {
        EXPECT_NE(line, state.header) << path << " holds a second run";
        EXPECT_TRUE(line.starts_with("U,a" + std::to_string(a) + "u")) << line;
        rows.insert(line);
      }
      EXPECT_EQ(rows.size(), 3u) << path;
    }
    EXPECT_EQ(runs, a == 2 ? 2 : 1) << id;
    EXPECT_TRUE(Has(r.err, "SUMMARY::account " + id + ": 3 use case(s), 3 migrated")) << r.err;
  }
  // The repeated account: listed, finished, then listed again.
  std::string fetch = "fetching all usecases in account: " + AccountId(2);
  std::string summary = "SUMMARY::account " + AccountId(2);
  size_t fetch1 = r.err.find(fetch), summary1 = r.err.find(summary);
  size_t fetch2 = r.err.find(fetch, fetch1 + 1), summary2 = r.err.find(summary, summary1 + 1);
  ASSERT_NE(summary2, std::string::npos) << r.err;
  EXPECT_LT(fetch1, summary1);
  EXPECT_LT(summary1, fetch2);
  EXPECT_LT(fetch2, summary2);
}

// An interrupt while three accounts run: no further account starts, every call in flight
// finishes with its row, and the process ends with 130.
TEST_F(FleetE2E, AnInterruptStopsEveryRunningAccount) {
  SimProcess sim(Scenario(6, 1000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::string lines;
  for (int a = 0; a < 6; ++a) lines += AccountId(a) + "\n";
  std::string file = dir.Write("accounts.txt", lines);
  std::thread signaller;
  auto r = Run(sim, {"-f", file}, [&](int pid) {
    signaller = std::thread([&sim, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 4; }))
        kill(pid, SIGINT);
    });
  });
  signaller.join();
  EXPECT_EQ(r.status, 130) << r.err;
  size_t started = 0;
  for (size_t at = r.err.find("fetching all usecases"); at != std::string::npos; at = r.err.find("fetching all usecases", at + 1))
    ++started;
  EXPECT_LE(started, 3u) << r.err;
  // Every call the service received was answered and recorded.
  size_t rows = 0;
  for (int a = 0; a < 6; ++a)
    for (const auto& path : Reports(AccountId(a)).StateFiles())
      rows += testing::ReadStateFile(path).rows.size();
  EXPECT_EQ(static_cast<int64_t>(rows), sim.Requests(kMigrateRoute));
  EXPECT_LE(std::stoll(sim.Stats().Find("max_migrate_in_flight")->Text()), 4);
}

}  // namespace
}  // namespace tarnwick::fleet_e2e
