// Plans against the simulator: a dry run writes one (--plan-out), a later run applies it (--plan)
// and migrates exactly what it holds unchanged; a plan that does not fit the run is refused
// before any request; no secret ever goes into one; a dry run that missed an account writes
// none; the temporaries of runs gone are cleared.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "platform/encoding/sha256.h"
#include "support/e2e.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::plan_e2e {
namespace {

using testing::Has;
using testing::ProcessResult;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::TempDir;

const std::string kAccount = "c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4";
const std::string kOther = "d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5";

// kAccount with these use cases, kOther with one of its own.
SimScenario Scenario(const std::vector<SimUseCase>& usecases,
                     const std::vector<std::string>& keys = {"key"}) {
  return {
      .api_keys = keys,
      .accounts = {{.id = kAccount, .inventories = {{.id = "inv", .usecases = usecases}}},
                   {.id = kOther,
                    .inventories = {
                        {.id = "inv",
                         .usecases = {{.id = "o1", .name = "Other", .models = {{.id = "m9"}}}}}}}}};
}

// What the reviewed dry run sees: three use cases to migrate and a master copy.
const std::string kReviewed = Scenario({
    {.id = "same", .name = "Same", .models = {{.id = "m1"}, {.id = "m2", .type = "wml"}}},
    {.id = "changed", .name = "Changed", .models = {{.id = "m3"}}},
    {.id = "removed", .name = "Removed", .models = {{.id = "m4"}}},
    {.id = "mc", .name = "Copy", .data_model = "v2_mastercopy"},
});
// The listing at the real run: "Same" lists its models in another order (no change), "Changed" got
// a model deleted, "Removed" is gone and "Added" came.
const std::string kLater = Scenario({
    {.id = "same", .name = "Same", .models = {{.id = "m2", .type = "wml"}, {.id = "m1"}}},
    {.id = "changed", .name = "Changed", .models = {{.id = "m3", .is_deleted = true}}},
    {.id = "added", .name = "Added", .models = {{.id = "m5"}}},
    {.id = "mc", .name = "Copy", .data_model = "v2_mastercopy"},
});

// Runs that skip the catalog migration check.
class PlanE2E : public testing::ToolTest {
 protected:
  PlanE2E() { base_args = {"--skip-catalog-migration-check"}; }
};

// The digest a run logged in "plan written: PATH (sha256:HEX)"; empty when it logged none.
std::string WrittenDigest(const ProcessResult& r, const std::string& path) {
  std::smatch m;
  std::regex line("plan written: " + path + R"( \(sha256:([0-9a-f]{64})\)\n)");
  return std::regex_search(r.err, m, line) ? m[1].str() : "";
}

// The migrate calls the simulator received, as "inventory/use case".
std::vector<std::string> MigrateCalls(const SimProcess& sim) {
  std::vector<std::string> calls;
  std::regex path(R"(^/v1/aigov/inventories/([^/]+)/ai_usecases/([^/]+)/migrate)");
  for (const auto& e : sim.LogEntries()) {
    std::smatch m;
    const std::string p = e.Find("path")->Text();
    if (e.Find("method")->Text() == "POST" && std::regex_search(p, m, path))
      calls.push_back(m[1].str() + "/" + m[2].str());
  }
  return calls;
}

// The port of a simulator's URL, to start the next one where the plan's server is.
std::string Port(const std::string& url) { return url.substr(url.rfind(':') + 1); }

TEST_F(PlanE2E, AReviewedPlanIsAppliedExactly) {
  const std::string plan = dir / "plan.json";
  SimProcess sim(kReviewed);
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string url = sim.url();
  {
    auto r = Run(sim, {"-a", kAccount, "--plan-out", plan});
    ASSERT_EQ(r.status, 0) << r.err;
    // The digest logged is that of the file's bytes, as sha256sum gives it.
    const std::string bytes = TempDir::Read(plan);
    EXPECT_EQ(WrittenDigest(r, plan), platform::encoding::Sha256Hex(bytes)) << r.err;
    auto doc = platform::json::Parse(bytes);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->Find("server")->Text(), url);
    EXPECT_EQ(doc->Find("environment")->Text(), "fenrow");
    std::vector<std::string> planned;
    for (const auto& u : doc->Find("accounts")->Items()[0].Find("usecases")->Items())
      planned.push_back(u.Find("usecase_id")->Text());
    EXPECT_EQ(planned, (std::vector<std::string>{"same", "changed", "removed"}));  // no master copy
    EXPECT_TRUE(MigrateCalls(sim).empty());
  }
  const std::string digest = platform::encoding::Sha256Hex(TempDir::Read(plan));

  // The listing changes between the review and the real run; the service is the same one.
  ASSERT_TRUE(sim.Reload(kLater));

  // A dry run with the plan previews what the real run will do.
  auto preview = Run(sim, {"-a", kAccount, "--plan", plan, "--plan-sha256", digest});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_TRUE(Has(preview.err, "INFO::Usecase Same to be migrated\n")) << preview.err;
  EXPECT_FALSE(Has(preview.err, "INFO::Usecase Added to be migrated")) << preview.err;
  EXPECT_TRUE(Has(preview.err,
                  "1 to migrate with 2 model(s), 1 skipped as master copy, 2 not migrated because of the "
                  "plan, 1 in the plan no longer listed (dry run)"))
      << preview.err;
  EXPECT_TRUE(MigrateCalls(sim).empty());

  auto r =
      Run(sim, {"-a", kAccount, "-d=false", "--plan", plan, "--plan-sha256", "sha256:" + digest,
                "--plan-max-age", "1h", "--summary-file", dir / "summary.json",
                "--detailed-exit-code", "--audit-log", dir / "audit.jsonl"});
  // Two use cases were left alone because of the plan: something is left to do.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(MigrateCalls(sim), std::vector<std::string>{"inv/same"});
  EXPECT_TRUE(Has(r.err, "WARNING::Usecase: Changed changed since the plan; not migrated\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "INFO::Usecase Added is not in the plan; not migrated\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "INFO::Usecase Removed is in the plan but no longer listed (id removed, inventory inv)\n"))
      << r.err;
  EXPECT_TRUE(
      Has(r.err, "SUMMARY::account " + kAccount +
                     ": 4 use case(s), 1 migrated, 0 partially migrated, 0 failed, "
                     "1 skipped as master copy, 2 not migrated because of the plan, 1 in the plan no longer listed;"))
      << r.err;

  // The audit log's start record names the plan the run applied.
  const std::string audit = TempDir::Read(dir / "audit.jsonl");
  EXPECT_TRUE(Has(audit.substr(0, audit.find('\n')), R"("plan_sha256":"sha256:)" + digest + "\"")) << audit;

  // The state file keeps its columns: the use cases left alone have both migration flags false.
  std::smatch stateFile;
  ASSERT_TRUE(std::regex_search(r.err, stateFile, std::regex(R"(; state file: (\S+)\n)"))) << r.err;
  const std::string rows = TempDir::Read(dir / stateFile[1].str());
  EXPECT_TRUE(Has(rows, "Changed,changed,inv,false,1,0,false,false,false\n")) << rows;
  EXPECT_TRUE(Has(rows, "Added,added,inv,false,1,1,false,false,false\n")) << rows;
  EXPECT_TRUE(Has(rows, "Same,same,inv,false,2,2,true,false,true\n")) << rows;

  // The summary file names each with its reason and carries the plan's digest.
  auto summary = testing::ReadSummaryFile(dir / "summary.json");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->Find("plan_sha256")->Text(), "sha256:" + digest);
  const auto& account = summary->Find("accounts")->Items()[0];
  EXPECT_EQ(account.Find("not_migrated_by_plan")->Text(), "2");
  std::vector<std::string> left;
  for (const auto& u : account.Find("usecases_not_migrated_by_plan")->Items())
    left.push_back(u.Find("usecase_id")->Text() + ": " + u.Find("reason")->Text());
  // In the order the use cases finished, which the run's threads decide.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"added: not in the plan", "changed: changed since the plan"}));
  ASSERT_EQ(account.Find("plan_entries_no_longer_listed")->Items().size(), 1u);
  EXPECT_EQ(account.Find("plan_entries_no_longer_listed")->Items()[0].Find("usecase_id")->Text(), "removed");

  // Applied again, the plan migrates what is still listed and unchanged: "Same" is now a master
  // copy, so nothing. Without --detailed-exit-code such a run ends with 0 as any other.
  auto again = Run(sim, {"-a", kAccount, "-d=false", "--plan", plan});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(MigrateCalls(sim).size(), 1u);
}

// Every refusal comes before any request: the simulator's log stays empty.
TEST_F(PlanE2E, APlanThatDoesNotFitTheRunIsRefusedBeforeAnyRequest) {
  const std::string plan = dir / "plan.json";
  const std::string accounts = dir.Write("accounts.txt", kAccount + "\n");
  const std::string moreAccounts = dir.Write("more.txt", kAccount + "\n" + kOther + "\n");
  const std::string filePlan = dir / "file-plan.json";
  SimProcess sim(kReviewed);
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string url = sim.url();
  {
    auto r = Run(sim, {"-a", kAccount, "--plan-out", plan});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run(sim, {"-f", accounts, "--plan-out", filePlan});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string text = TempDir::Read(plan);
  const std::string old = dir.Write("old.json", std::regex_replace(text, std::regex(R"("created_at": "[^"]*")"),
                                                                   R"("created_at": "2020-01-02T03:04:05Z")"));
  const std::string notPlan = dir.Write("not-plan.json", R"({"format":"something else"})");
  const std::string garbage = dir.Write("garbage.json", std::string("\x00\xff{[", 4));
  const std::string digest = platform::encoding::Sha256Hex(text);

  ASSERT_TRUE(sim.Reload(kReviewed));  // its log starts again
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"another digest",
       {"-a", kAccount, "--plan", plan, "--plan-sha256", std::string(64, '0')},
       "Error: --plan " + plan + " has sha256:" + digest + ", not the sha256:" + std::string(64, '0') +
           " given by --plan-sha256\n"},
      {"another server",
       {"-a", kAccount, "--plan", plan, "-s", "https://localhost:" + Port(url)},
       "Error: --plan " + plan + " was made for server " + url + ", not https://localhost:" + Port(url) + "\n"},
      {"another environment",
       {"-a", kAccount, "--plan", plan, "-e", "tilmar"},
       "Error: --plan " + plan + " was made for environment fenrow, not tilmar\n"},
      {"another account", {"-a", kOther, "--plan", plan}, "was made for another scope"},
      {"inventories given", {"-a", kAccount, "--inventory-ids", "inv", "--plan", plan}, "was made for another scope"},
      {"a use case given",
       {"-a", kAccount, "--inventory-id", "inv", "--usecase-id", "same", "--plan", plan},
       "was made for another scope"},
      {"another account file", {"-f", moreAccounts, "--plan", filePlan}, "was made for another scope"},
      {"older than allowed",
       {"-a", kAccount, "--plan", old, "--plan-max-age", "24h"},
       "Error: --plan " + old + " was made at 2020-01-02T03:04:05Z, "},
      {"a missing file",
       {"-a", kAccount, "--plan", dir / "missing.json"},
       "Error: --plan " + (dir / "missing.json") + " cannot be read: open " + (dir / "missing.json") +
           ": no such file or directory\n"},
      {"a folder", {"-a", kAccount, "--plan", dir.path()}, "Error: --plan " + dir.path() + " cannot be read: "},
      {"not a plan", {"-a", kAccount, "--plan", notPlan}, "Error: --plan " + notPlan + " is not a plan: "},
      {"not JSON", {"-a", kAccount, "--plan", garbage}, "Error: --plan " + garbage + " is not a plan: not JSON"},
      {"--plan-out on a real run",
       {"-a", kAccount, "-d=false", "--plan-out", dir / "p2.json"},
       "Error: --plan-out writes the plan of a dry run; it cannot be given with --dry-run=false\n"},
      {"--plan-sha256 alone",
       {"-a", kAccount, "--plan-sha256", digest},
       "Error: --plan-sha256 is given without --plan\n"},
      {"--plan-max-age alone",
       {"-a", kAccount, "--plan-max-age", "1h"},
       "Error: --plan-max-age is given without --plan\n"},
      {"a digest that is none", {"-a", kAccount, "--plan", plan, "--plan-sha256", "abc"}, "is not a SHA-256"},
      {"an age that is none", {"-a", kAccount, "--plan", plan, "--plan-max-age", "soon"}, "is not a duration"},
  };
  for (const Case& c : cases) {
    for (bool real : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (real ? ", real run" : ", dry run"));
      std::vector<std::string> args = c.args;
      if (real && std::find(args.begin(), args.end(), "-d=false") == args.end()) args.push_back("-d=false");
      auto r = Run(sim, args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
  }
  EXPECT_TRUE(sim.LogEntries().empty()) << sim.LogEntries().size() << " request(s)";
  // And a plan that fits is taken: the account file's plan with its file migrates the three use
  // cases; the account's own plan after it finds them master copies and migrates nothing more.
  auto r = Run(sim, {"-f", accounts, "-d=false", "--plan", filePlan, "--parallel-accounts", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls = MigrateCalls(sim);
  std::sort(calls.begin(), calls.end());  // the calls run at once, in any order
  EXPECT_EQ(calls, (std::vector<std::string>{"inv/changed", "inv/removed", "inv/same"}));
  r = Run(sim, {"-a", kAccount, "-d=false", "--plan", plan, "--plan-sha256", digest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(MigrateCalls(sim).size(), 3u);
}

// The temporary files (".tarnwick-*.tmp") in a folder.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tarnwick-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A dry run over an account file one of whose accounts failed writes no plan, which would look
// like a review of the whole file, and fails, leaving no temporary file behind.
TEST_F(PlanE2E, NoPlanWhenAnAccountOfTheFileFailed) {
  SimProcess sim(SimScenario{
      .api_keys = {"key"},
      .accounts = {
          {.id = kAccount,
           .inventories = {{.id = "inv",
                            .usecases = {{.id = "u", .name = "U", .models = {{.id = "m"}}}}}}},
          {.id = kOther,
           .listing_error = R"({"http_status":502,"body":"gateway down"})",
           .more = R"("inventories":[])"}}});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string accounts = dir.Write("accounts.txt", kOther + "\n" + kAccount + "\n");
  const std::string plan = dir / "plan.json";
  for (const char* parallel : {"1", "2"}) {
    SCOPED_TRACE(std::string("--parallel-accounts ") + parallel);
    auto r = Run(sim, {"-f", accounts, "--plan-out", plan, "--parallel-accounts", parallel,
                       "--summary-file", dir / "summary.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, " plan not written: account " + kOther +
                               " failed; a plan must cover every account of the file\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "SUMMARY::account " + kAccount)) << r.err;  // the other account ran on
    EXPECT_FALSE(Has(r.err, "plan written: " + plan)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(plan));
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
    auto summary = testing::ReadSummaryFile(dir / "summary.json");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->Find("exit_status")->Text(), "1");
  }
}

// The temporary files that killed runs left beside the plan and the summary file are removed at
// the next run's start, once their process is gone, and named; a live process's stays.
TEST_F(PlanE2E, ARunRemovesTemporariesLeftByRunsThatNoLongerRun) {
  SimProcess sim(Scenario({{.id = "u", .name = "U", .models = {{.id = "m"}}}}));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  pid_t child = fork();  // ended and reaped: its id runs no process
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = ".tarnwick-" + std::to_string(child) + "-0.tmp";
  const std::string live = ".tarnwick-" + std::to_string(getpid()) + "-0.tmp";
  dir.Write("plans/" + dead, "half a plan");
  dir.Write("plans/" + live, "a plan being written");
  dir.Write("summaries/" + dead, "half a summary");
  auto r = Run(sim, {"-a", kAccount, "--plan-out", dir / "plans/plan.json", "--summary-file",
                     dir / "summaries/summary.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, " removed 2 temporary files left by runs that no longer run: " + (dir / "plans/" + dead) +
                             ", " + (dir / "summaries/" + dead) + "\n"))
      << r.err;
  EXPECT_EQ(Temporaries(dir / "plans"), std::vector<std::string>{live});
  EXPECT_EQ(Temporaries(dir / "summaries"), std::vector<std::string>{});
  EXPECT_NE(WrittenDigest(r, dir / "plans/plan.json"), "") << r.err;
  // Nothing left to remove: no line.
  r = Run(sim, {"-a", kAccount, "--plan-out", dir / "plans/plan.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Has(r.err, "temporary file")) << r.err;
  EXPECT_EQ(Temporaries(dir / "plans"), std::vector<std::string>{live});
}

// A plan holds no secret, whether the key came by flag or by environment variable, and the
// server URL's password is masked.
TEST_F(PlanE2E, APlanHoldsNoSecret) {
  const std::string flagKey = "FLAGKEY-d41d8cd98f00b204e980", envKey = "ENVKEY-9800998ecf8427e";
  SimProcess sim(Scenario({{.id = "u", .name = "U", .models = {{.id = "m"}}}}, {flagKey, envKey}));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string server = "https://operator:URLPASSWORD@" + sim.url().substr(std::string("https://").size());
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"key by flag", {"-k", flagKey}, {}},
      {"key by environment", {}, {{"TARNWICK_API_KEY", envKey}}},
  };
  credentials = {};  // each case gives the key its way
  unset_env = {"TARNWICK_API_KEY"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string plan = dir / (std::string(c.label) + ".json");
    std::vector<std::string> args = {"-a", kAccount, "--plan-out", plan};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::ProcessOptions o;
    o.env = c.env;
    auto r = RunAt(server, sim.url(), args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = TempDir::Read(plan);
    EXPECT_TRUE(Has(bytes, "\"usecase_id\": \"u\"")) << bytes;
    for (const std::string& secret : {flagKey, envKey, std::string("URLPASSWORD")})
      EXPECT_FALSE(Has(bytes, secret)) << bytes;
    EXPECT_TRUE(Has(bytes, "\"server\": \"https://operator:***@127.0.0.1:")) << bytes;
  }
}

// The flags are offered where the others are: the help, every completion script; bash completes
// file names after the two that take a file.
TEST_F(PlanE2E, HelpAndCompletionOfferTheFlags) {
  auto help = testing::RunTarnwick({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* flag : {"--plan-out", "--plan ", "--plan-sha256", "--plan-max-age"})
    EXPECT_TRUE(Has(help.out + help.err, flag)) << flag;
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = testing::RunTarnwick({"completion", shell});
    for (const char* flag : {"plan-out", "plan-sha256", "plan-max-age"}) EXPECT_TRUE(Has(r.out, flag)) << shell << flag;
  }
  auto bash = testing::RunTarnwick({"completion", "bash"});
  EXPECT_TRUE(Has(bash.out, "|--plan-out|")) << bash.out;
  EXPECT_TRUE(Has(bash.out, "|--plan|")) << bash.out;
}

}  // namespace
}  // namespace tarnwick::plan_e2e
