// The run summary while accounts still run: what a document taken at an abrupt end shows, and
// which account a fatal end on a given thread is charged to.
#include "op/run_summary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace tarnwick::op {
namespace {

UsecaseMigrationResult Migrated() {
  UsecaseMigrationResult r;
  r.toMigrate = true;
  r.migrationSucceeded = true;
  return r;
}

UsecaseMigrationResult Failed(std::string id, std::string message) {
  UsecaseMigrationResult r;
  r.usecaseId = std::move(id);
  r.toMigrate = true;
  r.migrationFailed = true;
  r.message = std::move(message);
  return r;
}

const AccountSummary* Find(const std::vector<AccountSummary>& accounts, const std::string& id) {
  for (const auto& a : accounts)
    if (a.accountId == id) return &a;
  return nullptr;
}

// Three accounts: "done" has ended, "busy" is half way through, "new" has just started. The
// snapshot is taken on a thread that works for `snapshot_for` (empty: for none).
TEST(RunSummaryTest, AnAbruptEndShowsRunningAccountsAsFarAsTheyGot) {
  struct Case {
    const char* label;
    std::string snapshot_for;
    std::string fatal;
    std::string busy_error, new_error;
  } cases[] = {
      {"a fatal end in a running account's call", "busy", "Error processing HTTP request: gone",
       "Error processing HTTP request: gone", kAccountCutShort},
      {"a fatal end on a thread of no account", "", "heartbeat failed", kAccountCutShort, kAccountCutShort},
      {"a second interrupt", "busy", "", kAccountCutShort, kAccountCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto summary = std::make_shared<RunSummary>();
    {
      AccountRecord done(summary, "done");
      done.Listed(2);
      done.Started(2, "reports/done/1.csv");
      done.Count(Migrated());
      done.Count(Migrated());
    }
    std::optional<AccountRecord> busy, fresh;
    std::thread([&] { busy.emplace(summary, "busy"); }).join();  // each account on its own thread
    std::thread([&] { fresh.emplace(summary, "new"); }).join();
    busy->Listed(5);
    busy->Started(4, "reports/busy/1.csv");
    busy->Count(Migrated());
    busy->Count(Failed("u9", "locked"));

    std::vector<AccountSummary> accounts;
    std::thread([&] {
      // An engine's task thread of "busy", or a thread of none.
      AccountRecord::OnThisThread working(c.snapshot_for == "busy" ? &*busy : nullptr);
      accounts = summary->Accounts(c.fatal);
    }).join();

    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].accountId, "done");  // in the order they started
    EXPECT_EQ(accounts[1].accountId, "busy");
    EXPECT_EQ(accounts[2].accountId, "new");
    const AccountSummary& d = *Find(accounts, "done");
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.migrated, 2);
    EXPECT_EQ(d.notStarted, 0);
    const AccountSummary& b = *Find(accounts, "busy");
    EXPECT_EQ(b.error, c.busy_error);
    EXPECT_EQ(b.listed, 5);
    EXPECT_EQ(b.migrated, 1);
    EXPECT_EQ(b.failed, 1);
    EXPECT_EQ(b.notStarted, 2);
    EXPECT_EQ(b.stateFile, "reports/busy/1.csv");
    ASSERT_EQ(b.problems.size(), 1u);
    EXPECT_EQ(b.problems[0].message, "locked");
    const AccountSummary& n = *Find(accounts, "new");
    EXPECT_EQ(n.error, c.new_error);
    EXPECT_EQ(n.listed, 0);
    std::thread([&] { busy.reset(); }).join();
    std::thread([&] { fresh.reset(); }).join();
  }
}

// An account that ended early keeps its own error at an abrupt end; a record without a summary
// records nothing.
TEST(RunSummaryTest, OwnErrorsStayAndNoSummaryRecordsNothing) {
  auto summary = std::make_shared<RunSummary>();
  AccountRecord failing(summary, "failing");
  failing.Fail("listing refused");
  EXPECT_EQ(summary->Accounts("a later fatal error")[0].error, "listing refused");

  AccountRecord none(nullptr, "none");
  none.Count(Migrated());
  EXPECT_EQ(summary->Accounts().size(), 1u);
}

// Tasks counting while another thread takes snapshots: each snapshot is whole, its finished
// and not started use cases adding up to the account's.
// What --detailed-exit-code reads: an account's counts, as its use cases were counted.
TEST(RunSummaryTest, LeftToDoFollowsTheCounts) {
  UsecaseMigrationResult master;
  master.alreadyMasterCopy = true;
  UsecaseMigrationResult toMigrate;  // as a dry run records it
  toMigrate.toMigrate = true;
  UsecaseMigrationResult partial = Failed("p", "locked");
  partial.migrationPartial = true;
  struct Case {
    const char* label;
    std::vector<UsecaseMigrationResult> results;
    std::string error;
    int64_t notStarted;
    bool dryRun, leftToDo;
  } cases[] = {
      {"dry run, nothing listed", {}, "", 0, true, false},
      {"dry run, master copies only", {master, master}, "", 0, true, false},
      {"dry run, one to migrate", {master, toMigrate}, "", 0, true, true},
      {"real run, all migrated or master copies", {Migrated(), master}, "", 0, false, false},
      {"real run, one failed", {Migrated(), Failed("f", "boom")}, "", 0, false, true},
      {"real run, one partially migrated", {Migrated(), partial}, "", 0, false, true},
      {"real run, one not started", {Migrated()}, "", 1, false, true},
      {"real run, the account failed", {}, "listing failed", 0, false, true},
      {"dry run, the account failed", {}, "listing failed", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AccountSummary a;
    a.notStarted = c.notStarted + static_cast<int64_t>(c.results.size());
    for (const auto& r : c.results) CountResult(a, r);
    a.error = c.error;
    EXPECT_EQ(LeftToDo(a, c.dryRun), c.leftToDo);
  }
}

TEST(RunSummaryConcurrencyTest, SnapshotsWhileTasksCountAreConsistent) {
  auto summary = std::make_shared<RunSummary>();
  AccountRecord account(summary, "acct");
  constexpr int kTasks = 4, kEach = 500;
  account.Listed(kTasks * kEach);
  account.Started(kTasks * kEach, "s.csv");
  std::atomic<bool> counting{true};
  std::thread reader([&] {
    while (counting) {
      AccountSummary a = summary->Accounts("x")[0];
      ASSERT_EQ(a.migrated + a.failed + a.notStarted, kTasks * kEach);
      ASSERT_EQ(static_cast<int64_t>(a.problems.size()), a.failed);
    }
  });
  {
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t)
      tasks.emplace_back([&, t] {
        AccountRecord::OnThisThread working(&account);
        for (int i = 0; i < kEach; ++i) account.Count(i % 2 ? Migrated() : Failed(std::to_string(t), "no"));
      });
  }
  counting = false;
  reader.join();
  AccountSummary a = summary->Accounts()[0];
  EXPECT_EQ(a.migrated, kTasks * kEach / 2);
  EXPECT_EQ(a.failed, kTasks * kEach / 2);
  EXPECT_EQ(a.notStarted, 0);
}

}  // namespace
}  // namespace tarnwick::op
