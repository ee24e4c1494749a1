// --detailed-exit-code: 0 when a run leaves nothing to do, 2 when it does, 1 for a failed run as
// without it; without the flag the same runs end as they always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::exit_status_e2e {
namespace {

using testing::kMigrateRoute;
using testing::SimAccount;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;

// One account per situation, each with a single inventory.
const std::string kToMigrate = "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0";     // one use case, migrated fine
const std::string kMasterCopies = "d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1";  // master copies only
const std::string kPartial = "e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2";       // one migrated, one partially
const std::string kFailing = "f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3";       // one migrated, one failed
const std::string kUnlisted = "a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4";      // its listing fails
const std::string kSlowFailing = "b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5";   // one failing call of 3 s

SimAccount Account(const std::string& id, const std::vector<SimUseCase>& usecases,
                   const std::string& listing_error = "") {
  return {.id = id,
          .listing_error = listing_error,
          .inventories = {{.id = "inv", .usecases = usecases}}};
}

SimScenario Scenario() {
  const SimUseCase fine{.id = "ok", .name = "Fine", .models = {{.id = "m1"}}};
  const std::string locked = R"([{"asset_id":"m","container_id":"c","container_type":"project",)"
                             R"("error":{"code":"E","status":409,"message":"locked"}}])";
  return {
      .api_keys = {"key"},
      .accounts = {
          Account(kToMigrate, {fine}),
          Account(kMasterCopies, {{.id = "mc1", .name = "Copy", .data_model = "v2_mastercopy"},
                                  {.id = "mc2", .name = "Copy 2", .data_model = "v2_mastercopy"}}),
          Account(kPartial, {fine,
                             {.id = "p",
                              .name = "Partial",
                              .migrate = SimMigrate{.outcome = "incomplete", .errors = locked}}}),
          Account(kFailing, {fine,
                             {.id = "f",
                              .name = "Broken",
                              .migrate = SimMigrate{.outcome = "http_error",
                                                    .http_status = 500,
                                                    .body = R"({\"message\":\"boom\"})"}}}),
          Account(kUnlisted, {fine}, R"({"http_status":502,"body":"gateway down"})"),
          Account(kSlowFailing,
                  {{.id = "s",
                    .name = "Slow",
                    .migrate = SimMigrate{.outcome = "http_error", .delay_ms = 3000}}}),
      }};
}

class ExitStatusE2E : public testing::ToolTest {};

TEST_F(ExitStatusE2E, DetailedExitCodeTellsWhetherSomethingIsLeftToDo) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string withFailedAccount = dir.Write("accounts.txt", kToMigrate + "\n" + kUnlisted + "\n");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int detailed;  // with --detailed-exit-code
    int plain;     // without it
  } cases[] = {
      // In this order: a real run makes its migrated use cases master copies in the simulator.
      {"dry run with a use case to migrate", {"-a", kToMigrate}, 2, 0},
      {"dry run with master copies only", {"-a", kMasterCopies}, 0, 0},
      {"real run, every use case migrated", {"-a", kToMigrate, "-d=false"}, 0, 0},
      {"real run, master copies only", {"-a", kMasterCopies, "-d=false"}, 0, 0},
      {"real run, a use case partially migrated", {"-a", kPartial, "-d=false"}, 2, 0},
      {"real run, a use case failed", {"-a", kFailing, "-d=false"}, 2, 0},
      {"real run, one account of the file failed", {"-f", withFailedAccount, "-d=false"}, 2, 0},
      {"dry run, one account of the file failed", {"-f", withFailedAccount}, 2, 0},
      {"the one account's listing failed", {"-a", kUnlisted, "-d=false"}, 1, 1},
  };
  for (const Case& c : cases) {
    for (bool detailed : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (detailed ? ", with the flag" : ", without the flag"));
      std::vector<std::string> args = {"--skip-catalog-migration-check", "--summary-file",
                                       dir / "summary.json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (detailed) args.push_back("--detailed-exit-code");
      std::filesystem::remove(dir / "summary.json");
      auto r = Run(sim, args);
      const int expected = detailed ? c.detailed : c.plain;
      EXPECT_EQ(r.status, expected) << r.err;
      // The document records the status the process ended with.
      auto summary = testing::ReadSummaryFile(dir / "summary.json");
      ASSERT_TRUE(summary.has_value()) << r.err;
      EXPECT_EQ(summary->Find("exit_status")->Text(), std::to_string(expected));
      EXPECT_EQ(summary->Find("outcome")->Text(), expected == 1 ? "failed" : "completed");
      EXPECT_EQ(summary->Find("options")->Find("detailed_exit_code")->AsBool(), detailed);
    }
  }
}

// The flag is offered where the others are: in the help and in the completion scripts.
TEST_F(ExitStatusE2E, HelpAndCompletionOfferTheFlag) {
  auto help = testing::RunTarnwick({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(testing::Has(help.out + help.err, "--detailed-exit-code")) << help.out << help.err;
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = testing::RunTarnwick({"completion", shell});
    EXPECT_TRUE(testing::Has(r.out, "detailed-exit-code")) << shell;
  }
}

// A run that would end with 2 but whose summary file cannot take its place (a folder took the
// path during the run) has lost its record: it fails with 1, as a run that would end with 0 does.
TEST_F(ExitStatusE2E, ALostSummaryFileFailsARunThatLeftSomethingToDo) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string summary = dir / "summary.json";
  std::thread blocker;
  auto on_start = [&](int) {
    blocker = std::thread([&] {
      // The path was accepted and the one call, which takes 3 s, is under way.
      if (!testing::WaitUntil([&] { return sim.Requests(kMigrateRoute) >= 1; })) return;
      std::filesystem::create_directories(summary);
      std::ofstream(summary + "/keep") << "x";
    });
  };
  auto r = Run(sim,
               {"--skip-catalog-migration-check", "-a", kSlowFailing, "-d=false",
                "--detailed-exit-code", "--summary-file", summary},
               on_start);
  blocker.join();
  ASSERT_TRUE(std::filesystem::is_directory(summary)) << "the call was over before the folder came";
  EXPECT_TRUE(testing::Has(r.err, "SUMMARY::account " + kSlowFailing + ": 1 use case(s), 0 migrated, 0 partially "
                                  "migrated, 1 failed")) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
}

}  // namespace
}  // namespace tarnwick::exit_status_e2e
