// The tool against a service and a machine that fail: killed with SIGKILL in the middle of a
// real run with large answers, it leaves only whole state-file rows and answer files that are
// either absent or one valid JSON document, and never more rows than calls the service got.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::fault_e2e {
namespace {

using testing::kMigrateRoute;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::TempDir;

const std::string kAccount = "f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4";
constexpr int kAnswerErrors = 20000;  // about 2.4 MB per answer

// Use cases whose migrate answers are "incomplete" with `errors` entries each (about 120
// bytes apiece), so that encoding and writing an answer file takes a while, and which stay V1
// for the next run.
// The scenario itself stays small (the simulator repeats one entry), so that a simulator built
// with sanitizers loads it at once on a busy machine.
SimScenario LargeAnswerScenario(int usecases, int errors) {
  const std::string entry =
      R"({"asset_id":"m","container_id":"c","container_type":"project","error":{"code":"E","status":409,"message":"locked by another job"}})";
  std::vector<SimUseCase> ucs;
  for (int i = 0; i < usecases; ++i)
    ucs.push_back(
        {.id = "uc-" + std::to_string(i),
         .name = "Use case " + std::to_string(i),
         .models = {{.id = "m"}},
         .migrate = SimMigrate{
             .outcome = "incomplete", .errors = "[" + entry + "]", .errors_repeat = errors}});
  return {.api_keys = {"key"},
          .accounts = {{.id = kAccount, .inventories = {{.id = "inv", .usecases = ucs}}}}};
}

class FaultE2E : public testing::ToolTest {};

TEST_F(FaultE2E, KilledRealRunLeavesWholeRowsAndWholeAnswerFiles) {
  SimProcess sim(LargeAnswerScenario(12, kAnswerErrors));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  // Several moments: while the first answers arrive, while they are written, later on.
  for (int kill_after_calls : {1, 2, 4, 7, 10}) {
    TempDir run;  // a folder for each run
    int64_t before = sim.Requests(kMigrateRoute);
    std::thread killer;
    testing::ProcessOptions o;
    o.cwd = run.path();
    o.on_start = [&](int pid) {
      killer = std::thread([&, pid] {
        if (testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) - before >= kill_after_calls; },
                                      testing::kPatience, std::chrono::milliseconds(2)))
          kill(pid, SIGKILL);
      });
    };
    auto r = Run(sim, {"-a", kAccount, "-z", "3", "--dry-run=false"}, o);
    killer.join();
    int64_t calls = sim.Requests(kMigrateRoute) - before;
    SCOPED_TRACE("killed after " + std::to_string(kill_after_calls) + " calls; status " + std::to_string(r.status));

    std::string folder = testing::AccountReports(run.path(), kAccount).folder();
    if (!std::filesystem::exists(folder)) continue;  // killed before the engine began
    int64_t rows = 0, answers = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      std::string name = e.path().filename().string();
      std::string text = TempDir::Read(e.path().string());
      if (e.path().extension() == ".csv") {
        ASSERT_TRUE(text.starts_with("usecase_name,")) << text.substr(0, 200);
        ASSERT_TRUE(text.empty() || text.back() == '\n') << "a torn last row: " << text.substr(text.rfind('\n') + 1);
        size_t start = text.find('\n') + 1;
        for (size_t nl = text.find('\n', start); nl != std::string::npos; nl = text.find('\n', start)) {
          std::string row = text.substr(start, nl - start);
          EXPECT_TRUE(row.starts_with("Use case ") && row.ends_with(",true,true,false")) << row;
          ++rows;
          start = nl + 1;
        }
      } else if (e.path().extension() == ".json") {
        ++answers;
        auto parsed = platform::json::Parse(text);
        ASSERT_TRUE(parsed.has_value()) << name << " is not one JSON document (" << text.size() << " bytes)";
        ASSERT_TRUE(parsed->IsObject()) << name;
        const platform::json::Value* errors = parsed->Find("errors");
        EXPECT_TRUE(errors && errors->Items().size() == kAnswerErrors) << name << ": not the large answer it should be";
      }
      // Anything else is a hidden temporary file of an answer that was not placed yet.
      else {
        EXPECT_TRUE(name.starts_with(".tarnwick-") && name.ends_with(".tmp")) << name;
      }
    }
    EXPECT_LE(rows, calls);
    EXPECT_LE(answers, calls);
  }
}

}  // namespace
}  // namespace tarnwick::fault_e2e
