// The tool with --registry against the simulator and a real PostgreSQL: runs in two folders
// stand for two hosts, whose local locks never meet, so only the registry keeps the second out;
// a killed holder frees the account at once; a registry that cannot serve the run refuses it
// before any request to the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "platform/identity/identity.h"
#include "support/e2e.h"
#include "support/registry_db.h"
#include "support/text.h"
#include "support/wait.h"

namespace tarnwick::registry_e2e {
namespace {

using testing::Has;
using testing::kHeartbeatRoute;
using testing::kMigrateRoute;
using testing::kTokenRoute;
using testing::ProcessResult;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::TempDir;

const std::string kAccount = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";

SimScenario Scenario(int delay_ms) {
  std::vector<SimUseCase> usecases;
  for (int u = 0; u < 3; ++u)
    usecases.push_back({.id = "u" + std::to_string(u),
                        .name = "Use case",
                        .migrate = SimMigrate{.outcome = "complete", .delay_ms = delay_ms}});
  return {.api_keys = {"key"}, .accounts = {{.id = kAccount, .inventories = {{.id = "inv", .usecases = usecases}}}}};
}

std::string ThisHost() { return platform::identity::HostName(); }

class RegistryE2E : public testing::ToolTest {
 protected:
  RegistryE2E() { base_args = {"-z", "1", "--skip-catalog-migration-check"}; }
  void SetUp() override { ASSERT_TRUE(db.ok()) << db.error(); }

  // The run in `folder` (another host's, say) rather than the test's own.
  ProcessResult RunIn(const SimProcess& sim, const TempDir& folder, const std::vector<std::string>& args) const {
    testing::ProcessOptions in;
    in.cwd = folder.path();
    return Run(sim, args, in);
  }

  testing::RegistryDb db;
};

TEST_F(RegistryE2E, ASecondHostsRunOfAnAccountIsRefusedNamingTheHolder) {
  SimProcess sim(Scenario(1000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string url = db.AdminURL();
  TempDir other_host;
  std::thread second;
  int holder = 0;
  std::optional<ProcessResult> refused, dry;
  auto first = Run(sim, {"-a", kAccount, "-d=false", "--registry", url}, [&](int pid) {
    holder = pid;
    second = std::thread([&, pid] {
      if (!testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) return;
      kill(pid, SIGSTOP);  // it holds the account however slow the machine is
      refused = RunIn(sim, other_host, {"-a", kAccount, "-d=false", "--registry", url});
      dry = RunIn(sim, other_host, {"-a", kAccount, "--registry", url});  // a dry run takes no lock
      kill(pid, SIGCONT);
    });
  });
  second.join();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(refused && dry) << "the first run's call was never seen";
  EXPECT_EQ(refused->status, 1) << refused->err;
  EXPECT_TRUE(Has(refused->err, "account " + kAccount + " is being migrated by another run (host " + ThisHost() +
                                    ", process " + std::to_string(holder) + ", operator "))
      << refused->err;
  EXPECT_EQ(dry->status, 0) << dry->err;
  // Each use case went out once, from the holder; the password never shows.
  EXPECT_EQ(sim.Requests(kMigrateRoute), 3);
  for (const auto* r : {&first, &*refused, &*dry}) {
    EXPECT_TRUE(Has(r->err, "registry: " + db.URL("tarnwick_admin", "***") + ", schema tarnwick")) << r->err;
    EXPECT_FALSE(Has(r->err + r->out, url)) << r->err;
  }
}

TEST_F(RegistryE2E, AKilledHolderFreesTheAccountAtOnce) {
  SimProcess sim(Scenario(3000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread killer;
  auto killed = Run(sim, {"-a", kAccount, "-d=false", "--registry", db.AdminURL()}, [&](int pid) {
    killer = std::thread([&, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) kill(pid, SIGKILL);
    });
  });
  killer.join();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  TempDir other_host;
  auto next = RunIn(sim, other_host, {"-a", kAccount, "-d=false", "--registry", db.AdminURL()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(Has(next.err, "being migrated by another run")) << next.err;
}

// Each refusal comes before the token request and the heartbeat: nothing reaches the service.
TEST_F(RegistryE2E, ARegistryThatCannotServeTheRunRefusesItBeforeAnyServiceRequest) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  ASSERT_EQ(Run(sim, {"-a", kAccount, "--registry", db.AdminURL()}).status, 0);  // makes the schema
  const std::string reader = db.NewRole("reader", "pw-reader");
  db.Admin("GRANT USAGE ON SCHEMA tarnwick TO " + reader);
  db.Admin("GRANT SELECT ON ALL TABLES IN SCHEMA tarnwick TO " + reader);
  db.Admin("GRANT INSERT ON tarnwick.outcomes, tarnwick.audit_records TO " + reader);
  const int64_t tokens = sim.Requests(kTokenRoute), heartbeats = sim.Requests(kHeartbeatRoute);

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error, hint;
  };
  const std::vector<Case> cases = {
      {"not a PostgreSQL URL", {"--registry", "mysql://h/db"}, "is not a PostgreSQL URL", ""},
      {"plain to another host",
       {"--registry", "postgres://u:secret@db.example:5432/x"},
       "Error: --registry \"postgres://u:***@db.example:5432/x\" would send the registry's password unencrypted",
       ""},
      {"nothing listens", {"--registry", "postgresql://u:pw@127.0.0.1:1/x"}, "cannot be reached", "hint: check that PostgreSQL runs"},
      {"wrong password",
       {"--registry", db.URL("tarnwick_admin", "wrong")},
       "password authentication failed",
       "hint: check the registry's user and password"},
      {"a role that may only read",
       {"-d=false", "--registry", db.URL(reader, "pw-reader")},
       "lacks INSERT on tarnwick.account_holders, which a real run needs",
       "hint: grant the run's role"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-a", kAccount};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(sim, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.error)) << r.err;
    if (!c.hint.empty()) {
      EXPECT_TRUE(Has(r.err, c.hint)) << r.err;
    }
    EXPECT_FALSE(Has(r.err, "secret") || Has(r.err, "wrong@")) << r.err;
  }
  db.Admin("INSERT INTO tarnwick.schema_versions (version, tool_version) VALUES (99, 'future')");
  auto newer = Run(sim, {"-a", kAccount, "--registry", db.AdminURL()});
  EXPECT_EQ(newer.status, 1) << newer.err;
  EXPECT_TRUE(Has(newer.err, "is at version 99, newer than this tool's")) << newer.err;

  EXPECT_EQ(sim.Requests(kTokenRoute), tokens);
  EXPECT_EQ(sim.Requests(kHeartbeatRoute), heartbeats);
}

// Every use case's outcome is a row, dry runs' too, and `registry status` reads the account from
// them: what is left after the dry run, done after the real run, and where it ran.
TEST_F(RegistryE2E, EveryOutcomeIsARowThatStatusReads) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string url = db.AdminURL();
  auto status = [&] {
    testing::ProcessOptions in;
    in.cwd = dir.path();
    in.env = {{"TARNWICK_REGISTRY", url}};
    auto r = testing::RunTarnwick({"registry", "status", "--json", "--account", kAccount}, in);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  ASSERT_EQ(Run(sim, {"-a", kAccount, "--registry", url}).status, 0);
  EXPECT_EQ(status(), "[{\"account\":\"" + kAccount + "\",\"done\":0,\"left\":3,\"failed\":0,\"running\":false,"
                      "\"running_on\":\"\",\"hosts\":[\"" + ThisHost() + "\"]}]\n");
  ASSERT_EQ(Run(sim, {"-a", kAccount, "-d=false", "--registry", url}).status, 0);
  EXPECT_EQ(status(), "[{\"account\":\"" + kAccount + "\",\"done\":3,\"left\":0,\"failed\":0,\"running\":false,"
                      "\"running_on\":\"\",\"hosts\":[\"" + ThisHost() + "\"]}]\n");
  // The real run's rows carry the answer files' hashes.
  EXPECT_EQ(db.Admin("SELECT count(*) FROM tarnwick.outcomes WHERE outcome = 'migrated' AND "
                     "length(answer_sha256) = 64 AND NOT dry_run").Text(0, 0), "3");
}

// The registry lost mid-run (its server ends the run's session): the call in flight finishes and
// keeps its row in the state file and its record in the audit log, no new call starts, and the
// run fails naming the registry.
TEST_F(RegistryE2E, ARegistryLostMidRunStartsNoNewCallAndFailsTheRun) {
  SimProcess sim(Scenario(1500));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread cut;
  auto r = Run(sim, {"-a", kAccount, "-d=false", "--registry", db.AdminURL(), "--audit-log", dir / "audit.jsonl"},
               [&](int pid) {
                 cut = std::thread([&, pid] {
                   if (!testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) return;
                   db.Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                            "AND application_name = 'tarnwick' AND pid <> pg_backend_pid()");
                 });
               });
  cut.join();
  EXPECT_EQ(r.status, 1) << r.err;
  // The first statement to meet the lost session names it: the next use case's intent record.
  EXPECT_TRUE(Has(r.err, "Error: the audit log can take no more records (the registry " +
                             db.URL("tarnwick_admin", "***") + " cannot keep an audit record: "))
      << r.err;
  EXPECT_TRUE(Has(r.err, "no migrate call started after that")) << r.err;
  EXPECT_EQ(sim.Requests(kMigrateRoute), 1);
  auto state = testing::ReadStateFile(Reports(kAccount).StateFiles().at(0));
  EXPECT_EQ(state.rows.size(), 1u);
  auto records = testing::AuditRecords(TempDir::Read(dir / "audit.jsonl"));
  EXPECT_EQ(testing::CountRecords(records, "migrate"), 1u);
}

// Three processes (three folders: three hosts) started on one account file drain it together:
// every account is run by exactly one of them, so every use case is migrated exactly once, and
// together they say they took every account.
TEST_F(RegistryE2E, ThreeProcessesDrainOneAccountFileEachAccountOnce) {
  constexpr int kAccounts = 240;
  SimScenario scenario{.api_keys = {"key"}};
  std::string file;
  for (int i = 0; i < kAccounts; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i + 1);
    scenario.accounts.push_back(
        {.id = id,
         .inventories = {{.id = "inv",
                          .usecases = {{.id = "u", .name = "U", .migrate = SimMigrate{.outcome = "complete", .delay_ms = 10}}}}}});
    file += std::string(id) + "\n";
  }
  SimProcess sim(scenario);
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string accounts = dir.Write("accounts.txt", file);
  std::vector<TempDir> hosts(3);
  std::vector<ProcessResult> results(3);
  std::vector<std::thread> runs;
  for (size_t h = 0; h < hosts.size(); ++h)
    runs.emplace_back([&, h] {
      results[h] = RunIn(sim, hosts[h], {"-f", accounts, "-d=false", "--parallel-accounts", "2", "--registry", db.AdminURL()});
    });
  for (auto& t : runs) t.join();
  int took = 0;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string marker = ": this process took ";
    size_t at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    took += std::stoi(r.err.substr(at + marker.size()));
  }
  EXPECT_EQ(took, kAccounts);
  EXPECT_EQ(sim.Requests(kMigrateRoute), kAccounts);  // each use case once: none twice, none left
  EXPECT_EQ(db.Admin("SELECT count(*) FROM tarnwick.fleet_accounts WHERE state = 'done'").Text(0, 0),
            std::to_string(kAccounts));
  // A rerun of the same file finds the fleet done: nothing to claim, status 0.
  auto rerun = Run(sim, {"-f", accounts, "-d=false", "--registry", db.AdminURL()});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_TRUE(Has(rerun.err, ": this process took 0 of " + std::to_string(kAccounts) + " account(s)")) << rerun.err;
  EXPECT_EQ(sim.Requests(kMigrateRoute), kAccounts);
}

// A process of a fleet killed while it runs an account gives that account back: its session
// ends with it, and the next process of the fleet claims it again, with the rest.
TEST_F(RegistryE2E, AKilledClaimerGivesItsAccountBackToTheFleet) {
  SimScenario scenario{.api_keys = {"key"}};
  std::string file;
  for (const char* id : {"d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1", "d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2",
                         "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3"}) {
    scenario.accounts.push_back(
        {.id = id,
         .inventories = {{.id = "inv",
                          .usecases = {{.id = "u", .name = "U", .migrate = SimMigrate{.outcome = "complete", .delay_ms = 2000}}}}}});
    file += std::string(id) + "\n";
  }
  SimProcess sim(scenario);
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string accounts = dir.Write("accounts.txt", file);
  std::thread killer;
  auto killed = Run(sim, {"-f", accounts, "-d=false", "--registry", db.AdminURL(), "--fleet", "wave-1"}, [&](int pid) {
    killer = std::thread([&, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) kill(pid, SIGKILL);
    });
  });
  killer.join();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  // The server ends the killed process's session as soon as its connection drops.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return db.Admin("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                    "application_name = 'tarnwick' AND pid <> pg_backend_pid()").Text(0, 0) == "0";
  }));
  TempDir other_host;
  auto next = RunIn(sim, other_host, {"-f", accounts, "-d=false", "--registry", db.AdminURL(), "--fleet", "wave-1"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(Has(next.err, "fleet wave-1: this process took 3 of 3 account(s)")) << next.err;
  EXPECT_EQ(db.Admin("SELECT count(*) FROM tarnwick.fleet_accounts WHERE fleet = 'wave-1' AND state = 'done'").Text(0, 0),
            "3");
}

// With a registry every audit record goes to its trail as well as to --audit-log: the same
// records, chained in the registry's own order; the run logs the trail's head, and
// `audit verify --registry` checks it, and names a row a superuser deleted.
TEST_F(RegistryE2E, TheAuditTrailHoldsTheRunsRecordsAndVerifies) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string url = db.AdminURL();
  auto r = Run(sim, {"-a", kAccount, "-d=false", "--registry", url, "--audit-log", dir / "audit.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string marker = "registry audit head: sha256:";
  size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string head = r.err.substr(at + marker.size(), 64);
  auto file = testing::AuditRecords(TempDir::Read(dir / "audit.jsonl"));
  auto rows = db.Admin("SELECT record FROM tarnwick.audit_records ORDER BY seq");
  ASSERT_EQ(static_cast<size_t>(rows.size()), file.size());
  EXPECT_EQ(testing::CountRecords(file, "intent"), 3u);
  auto verify = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"audit", "verify", "--registry", url});
    return testing::RunTarnwick(args);
  };
  auto ok = verify({"--head", head});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok: " + std::to_string(file.size()) + " records; 0 after the given head\n");

  // A run with the registry alone keeps its records there alone.
  ASSERT_EQ(Run(sim, {"-a", kAccount, "--registry", url}).status, 0);
  db.Admin("SET session_replication_role = replica");
  db.Admin("DELETE FROM tarnwick.audit_records WHERE seq = 2");
  auto broken = verify({});
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_TRUE(Has(broken.err, "row 3: rows are missing before it (expected row 2)")) << broken.err;
  EXPECT_FALSE(Has(broken.err, url)) << broken.err;  // its password is masked
  EXPECT_TRUE(Has(broken.err, db.URL("tarnwick_admin", "***"))) << broken.err;
}

}  // namespace
}  // namespace tarnwick::registry_e2e
