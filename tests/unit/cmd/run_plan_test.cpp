// The run's side of plans: the flag values' rules, the scope a run records, and the checks of a
// plan file against the run (digest, server, environment, scope, age, a time in the future), and
// the accounts that keep a dry run's plan from being written.
#include "cmd/run_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "op/plan/plan_writer.h"
#include "platform/datetime/duration.h"
#include "platform/encoding/sha256.h"
#include "support/temp_dir.h"

namespace tarnwick::cmd {
namespace {

using testing::TempDir;

TEST(PlanDurationTest, ReadsUnitsAndRefusesTheRest) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: refused
  } cases[] = {
      {"90m", 5400},       {"24h", 86400}, {"1h30m", 5400}, {"45s", 45}, {"2d", 172800},
      {"1d2h3m4s", 93784}, {"", -1},       {"90", -1},      {"m", -1},   {"0h", -1},
      {"1.5h", -1},        {"-1h", -1},    {"1H", -1},      {"1h ", -1}, {"99999999999999h", -1},
  };
  for (const Case& c : cases) {
    auto d = platform::datetime::ParseDuration(c.text);
    EXPECT_EQ(d.value_or(-1), c.seconds) << c.text;
    EXPECT_EQ(durationCheck(c.text).empty(), c.seconds > 0) << c.text;
  }
  EXPECT_EQ(platform::datetime::DurationText(5400), "1h30m");
  EXPECT_EQ(platform::datetime::DurationText(93784), "1d2h3m4s");
  EXPECT_EQ(platform::datetime::DurationText(0), "0s");
}

TEST(PlanDigestFlagTest, TakesHexWithOrWithoutPrefix) {
  const std::string hex = platform::encoding::Sha256Hex("x");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& good : {hex, "sha256:" + hex, upper}) {
    EXPECT_EQ(sha256Check(good), "") << good;
    EXPECT_EQ(platform::encoding::ParseSha256Hex(good).value_or(""), hex) << good;
  }
  for (const std::string& bad :
       {std::string(""), hex.substr(1), hex + "0", "sha256:" + hex.substr(1) + "g", "sha512:" + hex})
    EXPECT_NE(sha256Check(bad), "") << bad;
}

TEST(PlanFlagsTest, RulesAmongThePlanFlags) {
  struct Case {
    const char* label;
    RunOptions options;
    const char* error;  // "": none
  } cases[] = {
      {"plan-out on a dry run",
       [] {
         RunOptions o;
         o.planOut = "p";
         return o;
       }(),
       ""},
      {"plan-out on a real run",
       [] {
         RunOptions o;
         o.planOut = "p";
         o.dryRun = false;
         return o;
       }(),
       "--plan-out writes the plan of a dry run; it cannot be given with --dry-run=false"},
      {"all with --plan",
       [] {
         RunOptions o;
         o.plan = "p";
         o.planSha256 = "x";
         o.planMaxAge = "1h";
         return o;
       }(),
       ""},
      {"digest alone",
       [] {
         RunOptions o;
         o.planSha256 = "x";
         return o;
       }(),
       "--plan-sha256 is given without --plan"},
      {"age alone",
       [] {
         RunOptions o;
         o.planMaxAge = "1h";
         return o;
       }(),
       "--plan-max-age is given without --plan"},
  };
  for (const Case& c : cases) {
    platform::Error err = planFlagError(c.options);
    EXPECT_EQ(err ? err->Error() : "", c.error) << c.label;
  }
}

TEST(RunScopeTest, TheScopeAsAPlanRecordsIt) {
  TempDir dir;
  const std::string a = "0123456789abcdef0123456789abcdef", b = "fedcba9876543210fedcba9876543210";
  RunOptions file;
  file.filePath = dir.Write("accounts.txt", "# comment\nname " + a + "\r\n\n" + b + "\n");
  auto s = runScope(file);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->kind, "account_file");
  EXPECT_EQ(s->accounts, (std::vector<std::string>{a, b}));

  RunOptions one;
  one.accountId = a;
  one.inventoryIds = {"i1", "i2"};
  s = runScope(one);
  EXPECT_EQ(*s, (op::plan::PlanScope{"account", {a}, {"i1", "i2"}, "", ""}));

  RunOptions usecase;
  usecase.accountId = a;
  usecase.inventoryId = "inv";
  usecase.usecaseId = "u";
  EXPECT_EQ(*runScope(usecase), (op::plan::PlanScope{"usecase", {a}, {}, "inv", "u"}));

  // The on-premises platform runs under its one account id, whatever --account says.
  RunOptions onPremises = one;
  onPremises.environmentName = "dunmora";
  EXPECT_EQ(runScope(onPremises)->accounts, std::vector<std::string>{"999"});

  RunOptions missing;
  missing.filePath = dir / "missing.txt";
  EXPECT_FALSE(runScope(missing).has_value());
}

TEST(LoadPlanTest, ChecksThePlanAgainstTheRun) {
  TempDir dir;
  RunOptions run;
  run.serverURL = "https://user:pw@gov.example.com";
  run.environmentName = "fenrow";
  run.accountId = "0123456789abcdef0123456789abcdef";
  auto scope = runScope(run);
  ASSERT_TRUE(scope.has_value());
  const std::time_t made = 1'700'000'000;
  const std::string doc = op::plan::PlanDocument(newPlan(run, *scope, {}, made));
  run.plan = dir.Write("plan.json", doc);
  const std::string digest = platform::encoding::Sha256Hex(doc);
  EXPECT_NE(doc.find("https://user:***@gov.example.com"), std::string::npos);
  EXPECT_EQ(doc.find("pw"), std::string::npos);

  struct Case {
    const char* label;
    void (*change)(RunOptions&);
    std::time_t now;
    const char* error;  // a part of the message; "": taken
  } cases[] = {
      {"as made", [](RunOptions&) {}, made, ""},
      {"the digest given", [](RunOptions& o) { o.planSha256 = "sha256:" + platform::encoding::Sha256Hex(TempDir::Read(o.plan)); },
       made, ""},
      {"another digest", [](RunOptions& o) { o.planSha256 = std::string(64, 'f'); }, made, "given by --plan-sha256"},
      {"within its age", [](RunOptions& o) { o.planMaxAge = "90m"; }, made + 5400, ""},
      {"older", [](RunOptions& o) { o.planMaxAge = "90m"; }, made + 5401,
       "was made at 2023-11-14T22:13:20Z, 1h30m1s ago: older than --plan-max-age 90m"},
      {"another password, same server", [](RunOptions& o) { o.serverURL = "https://user:other@gov.example.com"; }, made,
       ""},
      {"another server", [](RunOptions& o) { o.serverURL = "https://gov.example.com:444"; }, made,
       "was made for server https://user:***@gov.example.com, not https://gov.example.com:444"},
      {"another environment", [](RunOptions& o) { o.environmentName = "tilmar"; }, made,
       "was made for environment fenrow, not tilmar"},
      {"another scope", [](RunOptions& o) { o.inventoryIds = {"i"}; }, made, "was made for another scope"},
      // A plan from the future passes any age; a minute of skew between two machines' clocks is
      // allowed, with --plan-max-age or without.
      {"a minute ahead", [](RunOptions&) {}, made - 60, ""},
      {"a minute ahead, with an age", [](RunOptions& o) { o.planMaxAge = "1s"; }, made - 60, ""},
      {"further ahead", [](RunOptions&) {}, made - 61,
       "was made at 2023-11-14T22:13:20Z, which is in the future (this machine's clock says 2023-11-14T22:12:19Z)"},
      {"further ahead, with an age", [](RunOptions& o) { o.planMaxAge = "90m"; }, made - 3600,
       "was made at 2023-11-14T22:13:20Z, which is in the future (this machine's clock says 2023-11-14T21:13:20Z)"},
  };
  for (const Case& c : cases) {
    RunOptions o = run;
    c.change(o);
    auto applied = loadPlan(o, c.now);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(applied.has_value()) << c.label << ": " << applied.error()->Error();
      EXPECT_EQ(applied->sha256, digest) << c.label;
    } else {
      ASSERT_FALSE(applied.has_value()) << c.label;
      EXPECT_NE(applied.error()->Error().find(c.error), std::string::npos)
          << c.label << ": " << applied.error()->Error();
      EXPECT_TRUE(applied.error()->Error().starts_with("--plan " + o.plan + " ")) << applied.error()->Error();
    }
  }
}

// Which accounts keep a dry run's plan from being written: those whose latest run ended early.
TEST(PlanGapTest, NamesTheAccountsWhoseLatestRunFailed) {
  auto account = [](const char* id, const char* error) {
    op::AccountSummary a;
    a.accountId = id;
    a.error = error;
    return a;
  };
  struct Case {
    const char* label;
    std::vector<op::AccountSummary> accounts;
    const char* gap;
  } cases[] = {
      {"none failed", {account("a", ""), account("b", "")}, ""},
      {"one failed", {account("a", ""), account("b", "502 gateway down")}, "account b failed"},
      {"two failed", {account("c", "x"), account("a", ""), account("b", "y")}, "accounts c, b failed"},
      {"failed, then ran again", {account("a", "x"), account("b", ""), account("a", "")}, ""},
      {"ran, then failed again", {account("a", ""), account("a", "x")}, "account a failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(planGap(c.accounts), c.gap) << c.label;
}

}  // namespace
}  // namespace tarnwick::cmd
