// One real run per account at a time across processes: a second process that starts a real
// run of an account being migrated leaves that account alone at once, naming the account and
// the process that holds it; a killed holder leaves no lock behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::account_lock_e2e {
namespace {

using testing::Has;
using testing::kMigrateRoute;
using testing::ProcessResult;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;

const std::string kSlow = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";  // its migrate calls take seconds
const std::string kQuick = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";

// kSlow has three use cases of `delay_ms` each; kQuick one that answers at once.
SimScenario Scenario(int delay_ms) {
  std::vector<SimUseCase> slow;
  for (int u = 0; u < 3; ++u)
    slow.push_back({.id = "s" + std::to_string(u),
                    .name = "Slow",
                    .migrate = SimMigrate{.outcome = "complete", .delay_ms = delay_ms}});
  return {
      .api_keys = {"key"},
      .accounts = {{.id = kSlow, .inventories = {{.id = "inv", .usecases = slow}}},
                   {.id = kQuick,
                    .inventories = {{.id = "inv", .usecases = {{.id = "q0", .name = "Quick"}}}}}}};
}

class AccountLockE2E : public testing::ToolTest {
 protected:
  AccountLockE2E() { base_args = {"-z", "1", "--skip-catalog-migration-check"}; }
};

TEST_F(AccountLockE2E, ASecondRealRunOfTheAccountFailsItAtOnceWithoutAMigrateCall) {
  // One call at a time, a second each. Once its first call is seen, the first run is stopped
  // (SIGSTOP) until the other runs are done: it holds the account however slow the machine
  // is, since a stopped process keeps its lock.
  SimProcess sim(Scenario(1000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string accounts = dir.Write("accounts.txt", kSlow + "\n" + kQuick + "\n");
  std::thread second;
  int holder = 0;
  std::optional<ProcessResult> from_file, detailed, single, dry;
  auto r = Run(sim, {"-a", kSlow, "-d=false"}, [&](int pid) {
    holder = pid;
    second = std::thread([&, pid] {
      if (!testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) return;
      kill(pid, SIGSTOP);
      from_file = Run(sim, {"-f", accounts, "-d=false", "--summary-file", dir / "summary.json"});
      detailed = Run(sim, {"-f", accounts, "-d=false", "--detailed-exit-code"});
      single = Run(sim, {"-a", kSlow, "-d=false"});
      dry = Run(sim, {"-a", kSlow});  // a dry run never locks
      kill(pid, SIGCONT);
    });
  });
  second.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "SUMMARY::account " + kSlow + ": 3 use case(s), 3 migrated,")) << r.err;
  ASSERT_TRUE(from_file && detailed && single && dry) << "the first run's call was never seen";

  const std::string refusal =
      "account " + kSlow + " is being migrated by another run (process " + std::to_string(holder) +
      "); none of its use cases is migrated by this one (lock reports/." + kSlow + ".lock)\n";
  // An account file goes on with its next account, as after any failed account.
  EXPECT_EQ(from_file->status, 0) << from_file->err;
  EXPECT_TRUE(Has(from_file->err, refusal)) << from_file->err;
  EXPECT_FALSE(Has(from_file->err, "SUMMARY::account " + kSlow)) << from_file->err;
  EXPECT_TRUE(Has(from_file->err, "SUMMARY::account " + kQuick + ": 1 use case(s), 1 migrated,")) << from_file->err;
  auto summary = testing::ReadSummaryFile(dir / "summary.json");
  ASSERT_TRUE(summary.has_value());
  const auto& listed = summary->Find("accounts")->Items();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Find("account")->Text(), kSlow);
  EXPECT_EQ(listed[0].Find("error")->Text() + "\n", refusal);
  EXPECT_EQ(listed[0].Find("migrated")->Text(), "0");
  EXPECT_EQ(listed[1].Find("error")->Text(), "");
  // The account it left alone is still to do, which a pipeline is told.
  EXPECT_EQ(detailed->status, 2) << detailed->err;
  EXPECT_TRUE(Has(detailed->err, refusal)) << detailed->err;

  // One account alone: the run fails with the same reason.
  EXPECT_EQ(single->status, 1) << single->err;
  EXPECT_TRUE(single->err.ends_with(refusal)) << single->err;

  EXPECT_EQ(dry->status, 0) << dry->err;
  // The holder's first call may have been answered (and the use case become a master copy).
  EXPECT_TRUE(Has(dry->err, "SUMMARY::account " + kSlow + ": 3 use case(s), ")) << dry->err;
  EXPECT_TRUE(Has(dry->err, "(dry run)")) << dry->err;

  // Every use case of the slow account was sent once, by the holder; the quick one once, by the
  // first account file's run (the second finds it a master copy by then).
  EXPECT_EQ(sim.Requests(kMigrateRoute), 4) << detailed->err;
  // The lock lives beside the account's folder, which keeps only its reports.
  for (const auto& e : std::filesystem::directory_iterator(Reports(kSlow).folder())) {
    std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext == ".csv" || ext == ".json") << e.path();
  }
}

TEST_F(AccountLockE2E, AKilledHolderLeavesNoLockBehind) {
  SimProcess sim(Scenario(3000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread killer;
  auto killed = Run(sim, {"-a", kSlow, "-d=false"}, [&](int pid) {
    killer = std::thread([&, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) kill(pid, SIGKILL);
    });
  });
  killer.join();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  ASSERT_TRUE(std::filesystem::exists(dir / ("reports/." + kSlow + ".lock")));

  auto next = Run(sim, {"-a", kSlow, "-d=false"});
  EXPECT_EQ(next.status, 0) << next.err;
  // The killed run's call may still have been answered, its use case then a master copy: on a
  // busy machine the next listing can come before or after that.
  EXPECT_TRUE(Has(next.err, "SUMMARY::account " + kSlow + ": 3 use case(s), ")) << next.err;
  EXPECT_TRUE(Has(next.err, " 0 partially migrated, 0 failed, ")) << next.err;
  EXPECT_FALSE(Has(next.err, "being migrated by another run")) << next.err;
}

// A lock that cannot be had at all (here a folder stands where its file goes; a file system
// without flock or a lock file without permission alike) keeps no second run out: the account
// is refused, naming the lock and why, and nothing is migrated. It used to migrate unlocked.
TEST_F(AccountLockE2E, ALockThatCannotBeTakenRefusesTheAccount) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string lock = "reports/." + kQuick + ".lock";
  std::filesystem::create_directories(dir / lock);
  auto r = Run(sim, {"-a", kQuick, "-d=false"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "account " + kQuick + " cannot be locked (open " + lock + ": ")) << r.err;
  EXPECT_TRUE(Has(r.err, "none of its use cases is migrated by this run, which could not keep another run out (lock " +
                             lock + ")"))
      << r.err;
  EXPECT_EQ(sim.Requests(kMigrateRoute), 0);
}

}  // namespace
}  // namespace tarnwick::account_lock_e2e
