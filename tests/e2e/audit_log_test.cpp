// --audit-log against the simulator: a chained record of every migrate call the service answered,
// whole lines however the run ends (completed, interrupted, killed), and `audit verify` on it.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <thread>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::audit_log_e2e {
namespace {

using testing::CountRecords;
using testing::Has;
using testing::kHeartbeatRoute;
using testing::kMigrateRoute;
using testing::kTokenRoute;
using testing::ProcessResult;
using testing::RecordType;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::SplitLines;
using testing::TempDir;

const std::string kAccount = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";

// Five use cases to migrate (one answered 500, one partially migrated), one master copy; each
// migrate call takes `delay_ms`.
SimScenario Scenario(int delay_ms) {
  std::vector<SimUseCase> usecases;
  for (int u = 0; u < 3; ++u)
    usecases.push_back({.id = "u" + std::to_string(u),
                        .name = "Case " + std::to_string(u),
                        .migrate = SimMigrate{.outcome = "complete", .delay_ms = delay_ms}});
  usecases.push_back(
      {.id = "bad",
       .name = "Bad",
       .migrate = SimMigrate{.outcome = "http_error", .http_status = 500, .delay_ms = delay_ms}});
  usecases.push_back({.id = "half",
                      .name = "Half",
                      .migrate = SimMigrate{.outcome = "incomplete", .delay_ms = delay_ms}});
  usecases.push_back({.id = "mc", .name = "Master", .data_model = "mastercopy"});
  return {.api_keys = {"key"},
          .accounts = {{.id = kAccount, .inventories = {{.id = "inv", .usecases = usecases}}}}};
}

// The use case ids of the rows of migrated use cases (not master copies) in the account's state
// files.
std::vector<std::string> MigratedRows(const testing::AccountReports& reports) {
  std::vector<std::string> ids;
  for (const auto& path : reports.StateFiles()) {
    for (const auto& row : testing::ReadStateFile(path).rows) {
      std::vector<std::string> cells = testing::Cells(row);
      if (cells.size() == 9 && cells[3] == "false") ids.push_back(cells[1]);
    }
  }
  return ids;
}

// Every migrated use case's row has its record in the log: the record goes to disk first.
void ExpectARecordForEveryRow(const std::vector<platform::json::Value>& records,
                              const testing::AccountReports& reports) {
  for (const auto& id : MigratedRows(reports)) {
    bool found = false;
    for (const auto& r : records)
      found |= RecordType(r) == "migrate" && r.Find("usecase_id")->Text() == id;
    EXPECT_TRUE(found) << "the state file has a row for " << id << " that the audit log lacks";
  }
}

class AuditLogE2E : public testing::ToolTest {
 protected:
  AuditLogE2E() {
    base_args = {"-a",       kAccount,      "--skip-catalog-migration-check",
                 "-d=false", "--audit-log", log()};
  }
  ProcessResult Verify(const std::string& path, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"audit", "verify", path};
    args.insert(args.end(), more.begin(), more.end());
    return testing::RunTarnwick(args);
  }
  std::vector<platform::json::Value> Records() const {
    return testing::AuditRecords(TempDir::Read(log()));
  }
  std::string log() const { return dir / "audit.jsonl"; }
};

TEST_F(AuditLogE2E, ACompletedRunRecordsEveryAnsweredCallAndItsHeadAnchorsTheChain) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {"--summary-file", dir / "summary.json"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string text = TempDir::Read(log());
  auto records = testing::AuditRecords(text);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(RecordType(records.front()), "run_start");
  EXPECT_EQ(RecordType(records.back()), "run_end");
  EXPECT_EQ(records.back().Find("exit_status")->Text(), "0");
  EXPECT_EQ(CountRecords(records, "account_end"), 1u);
  EXPECT_EQ(CountRecords(records, "migrate"), static_cast<size_t>(sim.Requests(kMigrateRoute)));
  EXPECT_EQ(CountRecords(records, "migrate"), 5u);
  EXPECT_EQ(MigratedRows(Reports(kAccount)).size(), 5u);
  ExpectARecordForEveryRow(records, Reports(kAccount));
  EXPECT_FALSE(Has(text, "\"key\"")) << "the API key is in the log";
  for (const auto& rec : records) {
    if (RecordType(rec) != "migrate") continue;
    const std::string id = rec.Find("usecase_id")->Text();
    const std::string outcome = rec.Find("outcome")->Text();
    const std::string status = rec.Find("http_status")->Text();
    EXPECT_EQ(rec.Find("attempts")->Text(), "1") << id;
    EXPECT_TRUE(rec.Find("request_id") && rec.Find("request_id")->Text().starts_with("sim-")) << id;
    EXPECT_EQ(rec.Find("answer_sha256")->Text().size(), 64u) << id;
    if (id == "bad") {
      EXPECT_EQ(outcome, "failed");
      EXPECT_EQ(status, "500");
    } else if (id == "half") {
      EXPECT_EQ(outcome, "partially migrated");
      EXPECT_EQ(status, "200");
    } else {
      EXPECT_EQ(outcome, "migrated") << id;
    }
  }

  auto ok = Verify(log());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok: " + std::to_string(records.size()) + " records\n");

  // The head the run logged is the hash of its last record, and the summary file carries it.
  const size_t at = r.err.find("audit log head: sha256:");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string head = r.err.substr(at + 23, 64);
  EXPECT_TRUE(Has(TempDir::Read(dir / "summary.json"), "\"audit_log_head\": \"sha256:" + head + "\""));
  auto anchored = Verify(log(), {"--head", "sha256:" + head});
  EXPECT_EQ(anchored.status, 0);
  EXPECT_EQ(anchored.out, "ok: " + std::to_string(records.size()) + " records; 0 after the given head\n");

  // An edited line breaks the chain at the line after it.
  auto lines = SplitLines(text);
  std::string edited;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (i == 1) line.replace(line.find("\"time\":\"") + 8, 4, "1999");
    edited += line + "\n";
  }
  const std::string editedPath = dir.Write("edited.jsonl", edited);
  auto bad = Verify(editedPath);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Has(bad.err, "line 3: chain broken")) << bad.err;
  EXPECT_EQ(bad.out, "");

  // A second run appends to the same log; the chain goes on.
  auto again = Run(sim, {});
  ASSERT_EQ(again.status, 0) << again.err;
  auto both = Verify(log(), {"--head", head});
  EXPECT_EQ(both.status, 0) << both.err;
  const size_t total = Records().size();
  EXPECT_EQ(both.out, "ok: " + std::to_string(total) + " records; " + std::to_string(total - records.size()) +
                          " after the given head\n");
  // Every record names its run and process; each run's id was logged at its start.
  std::set<std::string> runs;
  for (const auto& rec : Records()) {
    ASSERT_NE(rec.Find("run"), nullptr);
    ASSERT_NE(rec.Find("pid"), nullptr);
    runs.insert(rec.Find("run")->Text());
  }
  EXPECT_EQ(runs.size(), 2u);
  for (const auto& id : runs) EXPECT_TRUE(Has(r.err + again.err, "audit log: run " + id + ", start record sha256:"));
}

TEST_F(AuditLogE2E, AnInterruptedRunRecordsEveryCallThatWasAnswered) {
  // One call at a time, each a second: the interrupt comes while the first is in flight.
  SimProcess sim(Scenario(1000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread interrupter;
  auto r = Run(sim, {"-z", "1"}, [&](int pid) {
    interrupter = std::thread([&, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 1; })) kill(pid, SIGINT);
    });
  });
  interrupter.join();
  ASSERT_EQ(r.status, 128 + SIGINT) << r.err;
  auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(RecordType(records.back()), "run_end");
  EXPECT_EQ(records.back().Find("exit_status")->Text(), std::to_string(128 + SIGINT));
  EXPECT_GE(CountRecords(records, "migrate"), 1u);
  EXPECT_EQ(CountRecords(records, "migrate"), static_cast<size_t>(sim.Requests(kMigrateRoute)));
  ExpectARecordForEveryRow(records, Reports(kAccount));
  auto ok = Verify(log());
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(AuditLogE2E, AKilledRunLeavesAChainThatVerifies) {
  SimProcess sim(Scenario(1000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread killer;
  auto r = Run(sim, {"-z", "1"}, [&](int pid) {
    killer = std::thread([&, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return Has(TempDir::Read(log()), "\"type\":\"migrate\""); }))
        kill(pid, SIGKILL);
    });
  });
  killer.join();
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
  auto records = Records();
  EXPECT_GE(CountRecords(records, "migrate"), 1u);
  // A call in flight at the kill has no record: the service may have answered it, the log cannot say.
  EXPECT_LE(CountRecords(records, "migrate"), static_cast<size_t>(sim.Requests(kMigrateRoute)));
  EXPECT_EQ(CountRecords(records, "run_end"), 0u);
  ExpectARecordForEveryRow(records, Reports(kAccount));
  auto ok = Verify(log());
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// Every request that went out has its intent on disk before it did: a run killed with four
// calls in flight leaves a log that shows all four, as calls with no recorded outcome. It used
// to show only its start record while the service had migrated four use cases.
TEST_F(AuditLogE2E, AKilledRunShowsEveryCallThatWentOut) {
  SimProcess sim(Scenario(60000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread killer;
  auto r = Run(sim, {"-z", "4"}, [&](int pid) {
    killer = std::thread([&, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 4; })) kill(pid, SIGKILL);
    });
  });
  killer.join();
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
  ASSERT_EQ(sim.Requests(kMigrateRoute), 4);
  auto records = Records();
  EXPECT_EQ(CountRecords(records, "intent"), 4u);
  EXPECT_EQ(CountRecords(records, "migrate"), 0u);
  auto verdict = Verify(log());
  EXPECT_EQ(verdict.status, 0) << verdict.err;
  EXPECT_TRUE(Has(verdict.out, "\n4 calls with no recorded outcome: use case ")) << verdict.out;
}

// A call whose every attempt failed ends the run from the retry policy, on its task's thread:
// its record (five attempts, failed, the error) and its account's end still come before the
// run's end.
TEST_F(AuditLogE2E, TheCallThatEndsTheRunIsRecorded) {
  const std::string scenario =
      R"({"credentials":{"api_keys":["key"]},"accounts":[{"id":")" + kAccount +
      R"(","inventories":[{"id":"inv","usecases":[{"id":"u0","name":"Fine"},{"id":"gone","name":"Gone",)"
      R"("migrate":{"outcome":"drop"}}]}]}]})";
  SimProcess sim(scenario);
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {"-z", "1"});
  ASSERT_EQ(r.status, 1) << r.err;
  auto records = Records();
  ASSERT_GE(records.size(), 4u);
  std::vector<std::string> types;
  for (const auto& rec : records) types.push_back(RecordType(rec));
  EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()),
            (std::vector<std::string>{"migrate", "account_end", "run_end"}));
  const auto& call = records[records.size() - 3];
  EXPECT_EQ(call.Find("usecase_id")->Text(), "gone");
  EXPECT_EQ(call.Find("attempts")->Text(), "5");
  EXPECT_EQ(call.Find("outcome")->Text(), "failed");
  EXPECT_TRUE(call.Find("message")->Text().starts_with("Error processing HTTP request: ")) << call.Find("message")->Text();
  const auto& end = records[records.size() - 2];
  EXPECT_EQ(end.Find("migrated")->Text(), "1");
  EXPECT_EQ(end.Find("failed")->Text(), "1");
  EXPECT_EQ(end.Find("error")->Text(), call.Find("message")->Text());
  // The fine call's one, the five attempts of the other.
  EXPECT_EQ(CountRecords(records, "intent"), 6u);
  auto verdict = Verify(log());
  EXPECT_EQ(verdict.status, 0) << verdict.err;
  EXPECT_FALSE(Has(verdict.out, "no recorded outcome")) << verdict.out;
}

// Fail closed: once a record cannot be written (a file-size limit here, a full disk alike) no
// new migrate call starts, the run fails naming the log and why, and no head is presented for
// a log that lacks records. It used to migrate on, say "completed" and log a head.
TEST_F(AuditLogE2E, ALogThatCannotBeWrittenStopsTheRun) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=2500", "--",
                                   testing::ToolUnderTest()};
  for (const auto& arg : Args(sim.url(), {"-z", "1", "--summary-file", dir / "summary.json"}))
    argv.push_back(arg);
  auto r = testing::RunProcess(argv, Options(sim.url()));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "Error: the audit log can take no more records (cannot append to " + log() +
                             ": File too large): no migrate call started after that"))
      << r.err;
  EXPECT_FALSE(Has(r.err, "audit log head:")) << r.err;
  const std::string summary = TempDir::Read(dir / "summary.json");
  EXPECT_FALSE(Has(summary, "audit_log_head")) << summary;
  EXPECT_TRUE(Has(summary, "\"outcome\": \"failed\"")) << summary;
  auto records = Records();
  const int64_t calls = sim.Requests(kMigrateRoute);
  EXPECT_GE(calls, 1);
  EXPECT_LT(calls, 5) << "calls went on after the log failed";
  EXPECT_EQ(static_cast<int64_t>(CountRecords(records, "intent")), calls);
  EXPECT_EQ(CountRecords(records, "run_end"), 0u);
  auto verdict = Verify(log());
  EXPECT_EQ(verdict.status, 0) << verdict.err;
}

// A log that ends in a torn record is refused, never appended to: a record after it could not
// verify.
TEST_F(AuditLogE2E, ALogEndingInATornRecordIsRefusedBeforeAnyRequest) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  ASSERT_EQ(Run(sim, {"-z", "1"}).status, 0);
  const std::string whole = TempDir::Read(log());
  const std::string torn = whole + whole.substr(0, 40);
  dir.Write("audit.jsonl", torn);
  const int64_t before = sim.Requests(kHeartbeatRoute);
  auto r = Run(sim, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: --audit-log cannot be opened: cannot append to " + log() +
                       ": its last line is not a whole record (it has no line break: a write cut short?); check it "
                       "with \"tarnwick audit verify " + log() + "\" and start a new log\n");
  EXPECT_EQ(TempDir::Read(log()), torn);
  EXPECT_EQ(sim.Requests(kHeartbeatRoute), before);
}

// A run refused by a plan check after --audit-log was given leaves its start and an end that
// says why, as a run refused by the lock does.
TEST_F(AuditLogE2E, APlanRefusalIsInTheLog) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string missing = dir / "missing-plan.json";
  auto r = Run(sim, {"--plan", missing});
  EXPECT_EQ(r.status, 1);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(RecordType(records[0]), "run_start");
  EXPECT_EQ(RecordType(records[1]), "run_end");
  EXPECT_EQ(records[1].Find("exit_status")->Text(), "1");
  EXPECT_TRUE(records[1].Find("error")->Text().starts_with("--plan " + missing + " cannot be read: "))
      << records[1].Find("error")->Text();
  EXPECT_EQ(sim.Requests(kHeartbeatRoute), 0);
}

TEST_F(AuditLogE2E, ALogThatCannotBeOpenedIsRefusedBeforeAnyRequest) {
  SimProcess sim(Scenario(0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  base_args = {"-a", kAccount, "-d=false", "--audit-log", dir / "no/such/dir/audit.jsonl"};
  auto r = Run(sim, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: --audit-log cannot be opened: ")) << r.err;
  EXPECT_EQ(sim.Requests(kHeartbeatRoute), 0);
  EXPECT_EQ(sim.Requests(kTokenRoute), 0);
}

TEST(AuditCommandE2E, UsageErrorsAndHelp) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string part;  // of standard output (status 0) or error
  };
  const std::vector<Case> cases = {
      {{"audit", "--help"}, 0, "tarnwick audit verify PATH [--head HEX]"},
      {{"audit", "verify", "-h"}, 0, "--head string"},
      {{"audit"}, 1, "Error: audit needs a subcommand"},
      {{"audit", "check"}, 1, "Error: unknown audit subcommand \"check\""},
      {{"audit", "verify"}, 1, "Error: audit verify needs the PATH"},
      {{"audit", "verify", dir / "missing.jsonl"}, 1, "Error: cannot read"},
      {{"audit", "verify", dir.Write("x.jsonl", "{}\n"), "--head"}, 1, "Error: flag needs an argument: --head"},
      {{"audit", "verify", dir.Write("y.jsonl", "{}\n")}, 1, "line 1: no \"prev\""},
      {{"audit", "verify", dir.Write("e.jsonl", "")}, 0, "ok: 0 records"},
  };
  for (const auto& c : cases) {
    auto r = testing::RunTarnwick(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_TRUE(Has(c.status == 0 ? r.out : r.err, c.part)) << c.args.back() << ": " << r.out << r.err;
  }
}

}  // namespace
}  // namespace tarnwick::audit_log_e2e
