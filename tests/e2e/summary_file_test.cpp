// The summary file: one JSON document however the run ends, read back field by field.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/json/value.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::summary_e2e {
namespace {

using platform::json::Value;
using testing::ProcessResult;
using testing::SimProcess;
using testing::TempDir;

const std::string kAccount = "e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5";

std::string Scenario(const std::string& usecases, const std::string& top_extra = "") {
  return R"({"credentials":{"api_keys":["secret-key"]})" + top_extra + R"(,"accounts":[{"id":")" + kAccount +
         R"(","inventories":[{"id":"inv","usecases":[)" + usecases + "]}]}]}";
}

class SummaryFileE2E : public ::testing::Test {
 protected:
  ProcessResult Run(const SimProcess& sim, std::vector<std::string> args, std::function<void(int)> on_start = {}) {
    std::vector<std::string> all = {"-s",       sim.url(), "-v", "-k", "secret-key", "-e", "fenrow", "-a", kAccount,
                                    "-d=false", "--summary-file", dir / "out/summary.json"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ProcessOptions o = testing::ToolOptions(dir.path(), sim.url());
    o.on_start = std::move(on_start);
    std::filesystem::create_directories(dir / "out");
    return testing::RunTarnwick(all, o);
  }
  Value Summary() {
    auto v = platform::json::Parse(TempDir::Read(dir / "out/summary.json"));
    EXPECT_TRUE(v.has_value()) << TempDir::Read(dir / "out/summary.json");
    return v.value_or(Value());
  }
  static std::string Text(const Value& v, const char* key) {
    const Value* f = v.Find(key);
    return f ? f->Text() : "<absent>";
  }
  TempDir dir;
};

TEST_F(SummaryFileE2E, CompletedRunWithEachOutcome) {
  SimProcess sim(Scenario(R"({"id":"ok","name":"Fine"},
      {"id":"mc","name":"Master","data_model":"v2_mastercopy"},
      {"id":"part","name":"Part","migrate":{"outcome":"incomplete","errors":[{"asset_id":"m1","error":{"code":"x","message":"model m1 is locked"}}]}},
      {"id":"bad","name":"Bad","migrate":{"outcome":"http_error","http_status":500,"body":"{\"errors\":[{\"message\":\"boom\"}]}"}})"));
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
  std::string usecases;
  for (int i = 0; i < 6; ++i)
    usecases += (i ? "," : "") + std::string(R"({"id":"u)") + std::to_string(i) +
                R"(","name":"U","migrate":{"outcome":"complete","delay_ms":1500}})";
  SimProcess sim(Scenario(usecases));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::thread signaller;
  auto on_start = [&](int pid) {
    signaller = std::thread([&sim, pid] {
      if (testing::WaitWhileRunning(
              pid, [&] { return sim.Requests("POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate") >= 2; }))
        kill(pid, SIGINT);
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

// A fatal end (here the heartbeat fails) still leaves the document, with status 1.
TEST_F(SummaryFileE2E, FatalEndLeavesTheDocument) {
  SimProcess sim(Scenario(R"({"id":"ok","name":"Fine"})", R"(,"heartbeat":{"http_status":500})"));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {});
  EXPECT_EQ(r.status, 1) << r.err;
  Value s = Summary();
  EXPECT_EQ(Text(s, "exit_status"), "1");
  EXPECT_EQ(Text(s, "outcome"), "failed");
  EXPECT_TRUE(s.Find("accounts")->Items().empty());
}

}  // namespace
}  // namespace tarnwick::summary_e2e
