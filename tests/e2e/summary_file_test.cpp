// The summary file: one JSON document however the run ends, read back field by field.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::summary_e2e {
namespace {

using platform::json::Value;
using testing::kMigrateRoute;
using testing::ProcessResult;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::TempDir;

const std::string kAccount = "e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5";

SimScenario Scenario(const std::vector<SimUseCase>& usecases, const std::string& top_extra = "") {
  return {.api_keys = {"secret-key"},
          .more = top_extra,
          .accounts = {{.id = kAccount, .inventories = {{.id = "inv", .usecases = usecases}}}}};
}

// Six use cases whose migrate calls take 1.5 s each.
std::vector<SimUseCase> SlowUseCases() {
  std::vector<SimUseCase> usecases;
  for (int i = 0; i < 6; ++i)
    usecases.push_back({.id = "u" + std::to_string(i),
                        .name = "U",
                        .migrate = SimMigrate{.outcome = "complete", .delay_ms = 1500}});
  return usecases;
}

class SummaryFileE2E : public testing::ToolTest {
 protected:
  SummaryFileE2E() { credentials = {"-k", "secret-key"}; }
  // A real run of `scope` with the summary file at `summary_path`.
  ProcessResult Run(const SimProcess& sim, const std::vector<std::string>& args,
                    std::function<void(int)> on_start = {}) {
    std::vector<std::string> all = scope;
    all.insert(all.end(), {"-d=false", "--summary-file", summary_path});
    all.insert(all.end(), args.begin(), args.end());
    std::filesystem::create_directories(dir / "out");
    return ToolTest::Run(sim, all, std::move(on_start));
  }
  Value Summary() {
    auto v = testing::ReadSummaryFile(summary_path);
    EXPECT_TRUE(v.has_value()) << TempDir::Read(summary_path);
    return v.value_or(Value());
  }
  static std::string Text(const Value& v, const char* key) { return testing::MemberText(v, key); }
  // The temporary files of a document written whole, left anywhere in the test's folder.
  std::vector<std::string> StrayTemporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with(".tarnwick-")) found.push_back(entry.path());
    return found;
  }
  std::vector<std::string> scope = {"-a", kAccount};
  std::string summary_path = dir / "out/summary.json";
};

TEST_F(SummaryFileE2E, CompletedRunWithEachOutcome) {
  const std::string locked =
      R"([{"asset_id":"m1","error":{"code":"x","message":"model m1 is locked"}}])";
  SimProcess sim(Scenario({
      {.id = "ok", .name = "Fine"},
      {.id = "mc", .name = "Master", .data_model = "v2_mastercopy"},
      {.id = "part",
       .name = "Part",
       .migrate = SimMigrate{.outcome = "incomplete", .errors = locked}},
      {.id = "bad",
       .name = "Bad",
       .migrate = SimMigrate{.outcome = "http_error",
                             .http_status = 500,
                             .body = R"({\"errors\":[{\"message\":\"boom\"}]})"}},
  }));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {});
  EXPECT_EQ(r.status, 0) << r.err;
  Value s = Summary();
  EXPECT_EQ(Text(s, "tool"), "tarnwick");
  EXPECT_TRUE(RE2::FullMatch(Text(s, "version"), R"(\d+\.\d+\.\d+)")) << Text(s, "version");
  EXPECT_TRUE(RE2::FullMatch(Text(s, "started_at"), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
  EXPECT_LE(Text(s, "started_at"), Text(s, "ended_at"));
  EXPECT_EQ(Text(s, "exit_status"), "0");
  EXPECT_EQ(Text(s, "outcome"), "completed");
  const Value* options = s.Find("options");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(Text(*options, "account"), kAccount);
  EXPECT_EQ(Text(*options, "thread_count"), "20");
  EXPECT_FALSE(options->Find("dry_run")->AsBool());
  EXPECT_EQ(TempDir::Read(dir / "out/summary.json").find("secret-key"), std::string::npos) << "a secret in the file";

  ASSERT_EQ(s.Find("accounts")->Items().size(), 1u);
  const Value& a = s.Find("accounts")->Items()[0];
  struct Count {
    const char* key;
    const char* want;
  } counts[] = {{"account", kAccount.c_str()}, {"listed", "4"}, {"to_migrate", "3"}, {"migrated", "1"},
                {"partially_migrated", "1"}, {"failed", "1"}, {"skipped_master_copy", "1"}, {"not_started", "0"},
                {"error", ""}};
  for (const auto& c : counts) EXPECT_EQ(Text(a, c.key), c.want) << c.key;
  EXPECT_TRUE(RE2::FullMatch(Text(a, "state_file"), "reports/" + kAccount + R"(/\d{14}\.csv)")) << Text(a, "state_file");
  const auto& problems = a.Find("usecases_not_migrated")->Items();
  ASSERT_EQ(problems.size(), 2u);
  for (const auto& p : problems) {
    EXPECT_EQ(Text(p, "inventory_id"), "inv");
    if (Text(p, "usecase_id") == "part") {
      EXPECT_EQ(Text(p, "outcome"), "partially migrated");
      EXPECT_EQ(Text(p, "message"), "model m1 is locked");
    } else {
      EXPECT_EQ(Text(p, "usecase_id"), "bad");
      EXPECT_EQ(Text(p, "outcome"), "failed");
      EXPECT_EQ(Text(p, "message"), R"({"errors":[{"message":"boom"}]})");
    }
  }
}

TEST_F(SummaryFileE2E, InterruptedRunCountsWhatDidNotStart) {
  SimProcess sim(Scenario(SlowUseCases()));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread signaller;
  auto on_start = [&](int pid) {
    signaller = std::thread([&sim, pid] {
      if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= 2; })) kill(pid, SIGINT);
    });
  };
  auto r = Run(sim, {"-z", "2"}, on_start);
  signaller.join();
  EXPECT_EQ(r.status, 130) << r.err;
  Value s = Summary();
  EXPECT_EQ(Text(s, "exit_status"), "130");
  EXPECT_EQ(Text(s, "outcome"), "interrupted");
  const Value& a = s.Find("accounts")->Items().at(0);
  EXPECT_EQ(Text(a, "migrated"), "2");
  EXPECT_EQ(Text(a, "not_started"), "4");
}

// A second signal stops at once, without waiting for the calls in flight: the document is still
// written, with the account as far as it got.
TEST_F(SummaryFileE2E, ASecondSignalStillLeavesTheDocument) {
  SimProcess sim(Scenario(SlowUseCases()));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread signaller;
  auto on_start = [&](int pid) {
    signaller = std::thread([&sim, pid] {
      testing::WaitUntil([&] { return sim.Requests(kMigrateRoute) >= 2; });
      // Two kinds, so that the second is not merged into the first while both are pending.
      kill(pid, SIGINT);
      kill(pid, SIGTERM);
    });
  };
  auto r = Run(sim, {"-z", "2"}, on_start);
  signaller.join();
  EXPECT_EQ(r.status, 143) << r.err;
  Value s = Summary();
  EXPECT_EQ(Text(s, "exit_status"), "143");
  EXPECT_EQ(Text(s, "outcome"), "interrupted");
  const Value& a = s.Find("accounts")->Items().at(0);
  EXPECT_EQ(Text(a, "error"), "the run ended before this account finished");
  EXPECT_EQ(std::stoll(Text(a, "migrated")) + std::stoll(Text(a, "not_started")), 6);
  EXPECT_TRUE(StrayTemporaries().empty()) << StrayTemporaries().front();
}

// A fatal end (here the heartbeat fails) still leaves the document, with status 1.
TEST_F(SummaryFileE2E, FatalEndLeavesTheDocument) {
  SimProcess sim(Scenario({{.id = "ok", .name = "Fine"}}, R"("heartbeat":{"http_status":500})"));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {});
  EXPECT_EQ(r.status, 1) << r.err;
  Value s = Summary();
  EXPECT_EQ(Text(s, "exit_status"), "1");
  EXPECT_EQ(Text(s, "outcome"), "failed");
  EXPECT_TRUE(s.Find("accounts")->Items().empty());
}

// A path that cannot take the document is a command-line error, found before the first
// request, not after a long run whose record would then be lost.
TEST_F(SummaryFileE2E, APathThatCannotBeWrittenIsRefusedBeforeAnyRequest) {
  SimProcess sim(Scenario({{.id = "ok", .name = "Fine"}}));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  struct Case {
    const char* label;
    std::string path;
    const char* reason;
  } cases[] = {
      {"in a folder that does not exist", dir / "out/missing/summary.json", "no such file or directory"},
      {"a folder", dir / "out", "is a directory"},
      {"a folder, with its slash", dir / "out/", "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    summary_path = c.path;
    auto r = Run(sim, {});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(testing::Has(r.err, "Error: --summary-file cannot be written: open " + c.path + ": " + c.reason))
        << r.err;
    EXPECT_TRUE(sim.LogEntries().empty()) << "a request was sent";
    EXPECT_FALSE(std::filesystem::exists(dir / "reports"));
    EXPECT_TRUE(StrayTemporaries().empty()) << StrayTemporaries().front();
  }
}

// The document cannot take its place at the end (here a folder took the path during the run):
// the run does not count as completed, the line names the path, and nothing is left behind.
TEST_F(SummaryFileE2E, AFinalWriteThatFailsEndsWithAnErrorNamingThePath) {
  SimProcess sim(Scenario({{.id = "slow",
                            .name = "Slow",
                            .migrate = SimMigrate{.outcome = "complete", .delay_ms = 3000}}}));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread blocker;
  auto on_start = [&](int) {
    blocker = std::thread([&] {
      // The run is past its start (the path was accepted) and its one call takes 3 s.
      if (!testing::WaitUntil([&] { return sim.Requests(kMigrateRoute) >= 1; })) return;
      std::filesystem::create_directories(summary_path);
      std::ofstream(summary_path + "/keep") << "x";
    });
  };
  auto r = Run(sim, {}, on_start);
  blocker.join();
  ASSERT_TRUE(std::filesystem::is_directory(summary_path)) << "the call was over before the folder came";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(testing::Has(r.err, "Error writing the summary file: rename " + summary_path + ": ")) << r.err;
  EXPECT_TRUE(StrayTemporaries().empty()) << StrayTemporaries().front();
}

// A fatal end while accounts run side by side: one account's listing gets no answer in five
// attempts, which ends the process at once. The document still shows every account that had
// started: that one with the error that ended the run, the others as far as they got, their
// migrated use cases no fewer than the rows their state files already hold.
TEST_F(SummaryFileE2E, AFatalEndAmongParallelAccountsShowsEveryStartedAccount) {
  auto id = [](int a) { return std::string(31, 'c') + std::to_string(a); };
  SimScenario scenario{.api_keys = {"secret-key"}};
  for (int a = 0; a < 4; ++a) {
    std::vector<SimUseCase> usecases;
    for (int u = 0; u < 10; ++u)
      usecases.push_back({.id = "a" + std::to_string(a) + "u" + std::to_string(u),
                          .name = "U",
                          .migrate = SimMigrate{.outcome = "complete", .delay_ms = 2000}});
    scenario.accounts.push_back({.id = id(a),
                                 .more = a == 0 ? R"("listing_drop_times":100)" : "",
                                 .inventories = {{.id = "inv", .usecases = usecases}}});
  }
  SimProcess sim(scenario);
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  scope = {"-f", dir.Write("accounts.txt", id(0) + "\n" + id(1) + "\n" + id(2) + "\n" + id(3) + "\n")};
  // Three calls at once for thirty slow use cases: the others are still at work when the
  // failing listing's five attempts (with their pauses, about 14 s) are over.
  auto r = Run(sim, {"-z", "3", "--parallel-accounts", "4", "--skip-catalog-migration-check"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(testing::Has(r.out, "Attempt 5/5 failed")) << r.out;
  Value s = Summary();
  EXPECT_EQ(Text(s, "exit_status"), "1");
  EXPECT_EQ(Text(s, "outcome"), "failed");
  const auto& listed = s.Find("accounts")->Items();
  ASSERT_EQ(listed.size(), 4u) << TempDir::Read(summary_path);
  int64_t migrated = 0, running = 0;
  for (const Value& a : listed) {
    SCOPED_TRACE(Text(a, "account"));
    if (Text(a, "account") == id(0)) {
      // The dropped listing reads as an empty reply on a new connection, and as a connection
      // closed before the answer on one the transport reused: which one depends on timing.
      EXPECT_TRUE(RE2::PartialMatch(
          Text(a, "error"),
          R"(^Error processing HTTP request: .*(Empty reply from server|the connection closed before the answer))"))
          << Text(a, "error");
      EXPECT_EQ(Text(a, "state_file"), "");
      continue;
    }
    EXPECT_EQ(Text(a, "listed"), "10");
    if (Text(a, "error") == "the run ended before this account finished") {
      ++running;
    } else {  // one account may have had most of the calls and finished
      EXPECT_EQ(Text(a, "error"), "");
      EXPECT_EQ(Text(a, "migrated"), "10");
    }
    EXPECT_EQ(std::stoll(Text(a, "migrated")) + std::stoll(Text(a, "not_started")), 10);
    // Rows on disk: the header, then one per finished use case (a call may have finished
    // after the document was taken, never before without being counted).
    std::ifstream state(dir / Text(a, "state_file"));
    std::string line;
    int64_t rows = -1;
    while (std::getline(state, line)) ++rows;
    EXPECT_GE(rows, std::stoll(Text(a, "migrated")));
    EXPECT_LE(rows, std::stoll(Text(a, "migrated")) + 3);
    migrated += std::stoll(Text(a, "migrated"));
  }
  EXPECT_GT(migrated, 0) << "no account got anywhere: the test shows nothing";
  EXPECT_GT(running, 0) << "thirty calls of 2 s, three at a time, cannot all be over";
  EXPECT_TRUE(StrayTemporaries().empty()) << StrayTemporaries().front();
}

}  // namespace
}  // namespace tarnwick::summary_e2e
