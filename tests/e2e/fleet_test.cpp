// Accounts of an account file run several at once (--parallel-accounts): each keeps its own
// state file, together they keep to the thread count's budget of migrate calls, and a repeated
// account never runs twice at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::fleet_e2e {
namespace {

using testing::Has;
using testing::SimProcess;
using testing::TempDir;

std::string AccountId(int i) { return std::string(31, 'f') + std::to_string(i); }

// `accounts` accounts of three use cases each, every migrate call taking `delay_ms`.
std::string Scenario(int accounts, int delay_ms = 300) {
  std::string list;
  for (int a = 0; a < accounts; ++a) {
    list += (a ? "," : "") + std::string(R"({"id":")") + AccountId(a) + R"(","inventories":[{"id":"inv","usecases":[)";
    for (int u = 0; u < 3; ++u)
      list += (u ? "," : "") + std::string(R"({"id":"a)") + std::to_string(a) + "u" + std::to_string(u) +
              R"(","name":"U","migrate":{"outcome":"complete","delay_ms":)" + std::to_string(delay_ms) + "}}";
    list += "]}]}";
  }
  return R"({"credentials":{"api_keys":["key"]},"accounts":[)" + list + "]}";
}

TEST(FleetE2E, AccountsRunSideBySideWithinOneCallBudget) {
  SimProcess sim(Scenario(6));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  TempDir dir;
  // Account 2 is listed twice in a row: its second run waits for the first.
  std::string file = dir.Write("accounts.txt", "acct " + AccountId(0) + "\n" + AccountId(1) + "\n" + AccountId(2) +
                                                   "\n" + AccountId(2) + "\n" + AccountId(3) + "\n" + AccountId(4) +
                                                   "\n" + AccountId(5) + "\n");
  testing::ProcessOptions o = testing::ToolOptions(dir.path(), sim.url());
  auto r = testing::RunTarnwick({"-s", sim.url(), "-v", "-k", "key", "-e", "fenrow", "-f", file, "-d=false", "-z", "4",
                                 "--parallel-accounts", "3", "--skip-catalog-migration-check"},
                                o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::stoll(sim.Stats().Find("max_migrate_in_flight")->Text()), 4) << "the budget, and all of it";

  for (int a = 0; a < 6; ++a) {
    std::string id = AccountId(a);
    // Each run's rows whole and its own: a state file per run, with one header and this
    // account's three use cases (two runs within one second take two names).
    int runs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / ("reports/" + id))) {
      if (entry.path().extension() != ".csv") continue;
      std::ifstream in(entry.path());
      std::string line, header;
      std::getline(in, header);
      std::set<std::string> rows;
      ++runs;
      while (std::getline(in, line)) {
        EXPECT_NE(line, header) << entry.path() << " holds a second run";
        EXPECT_TRUE(line.starts_with("U,a" + std::to_string(a) + "u")) << line;
        rows.insert(line);
      }
      EXPECT_EQ(rows.size(), 3u) << entry.path();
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
TEST(FleetE2E, AnInterruptStopsEveryRunningAccount) {
  SimProcess sim(Scenario(6, 1000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  TempDir dir;
  std::string lines;
  for (int a = 0; a < 6; ++a) lines += AccountId(a) + "\n";
  std::string file = dir.Write("accounts.txt", lines);
  const std::string migrate = "POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate";
  std::thread signaller;
  testing::ProcessOptions o = testing::ToolOptions(dir.path(), sim.url());
  o.on_start = [&](int pid) {
    signaller = std::thread([&sim, &migrate, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(migrate) >= 4; })) kill(pid, SIGINT);
    });
  };
  auto r = testing::RunTarnwick({"-s", sim.url(), "-v", "-k", "key", "-e", "fenrow", "-f", file, "-d=false", "-z", "4",
                                 "--parallel-accounts", "3", "--skip-catalog-migration-check"},
                                o);
  signaller.join();
  EXPECT_EQ(r.status, 130) << r.err;
  size_t started = 0;
  for (size_t at = r.err.find("fetching all usecases"); at != std::string::npos; at = r.err.find("fetching all usecases", at + 1))
    ++started;
  EXPECT_LE(started, 3u) << r.err;
  // Every call the service received was answered and recorded.
  size_t rows = 0;
  for (int a = 0; a < 6; ++a) {
    std::string folder = dir / ("reports/" + AccountId(a));
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".csv") continue;
      std::ifstream in(entry.path());
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) ++rows;
    }
  }
  EXPECT_EQ(static_cast<int64_t>(rows), sim.Requests(migrate));
  EXPECT_LE(std::stoll(sim.Stats().Find("max_migrate_in_flight")->Text()), 4);
}

}  // namespace
}  // namespace tarnwick::fleet_e2e
