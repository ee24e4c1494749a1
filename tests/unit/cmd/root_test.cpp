#include "cmd/root.h"

#include <gtest/gtest.h>

#include "cmd/run_options.h"
#include "support/capture.h"

namespace tarnwick::cmd {
namespace {

using platform::flags::Command;
using Kind = platform::flags::ParseOutcome::Kind;

const std::vector<std::string> kBase = {"-s", "https://h:443", "-e", "fenrow"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> args = kBase;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(RootCmdTest, ConstraintErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "required flag(s) \"environment-name\", \"server\" not set"},
      {{"-a", "x"}, "required flag(s) \"environment-name\", \"server\" not set"},
      {{"-s", "u", "-a", "x"}, "required flag(s) \"environment-name\" not set"},
      {With({}), "at least one of the flags in the group [account filepath] is required"},
      {With({"-a", "A", "-f", "F"}),
       "if any flags in the group [account filepath] are set none of the others can be; "
       "[account filepath] were all set"},
      {With({"-a", "A", "--client-id", "X"}),
       "if any flags in the group [client-id client-secret] are set they must all be set; "
       "missing [client-secret]"},
      {With({"-a", "A", "--inventory-id", "I"}),
       "if any flags in the group [inventory-id usecase-id] are set they must all be set; "
       "missing [usecase-id]"},
      // Required-together groups are all checked before the account/filepath groups.
      {With({"--usecase-id", "U"}),
       "if any flags in the group [inventory-id usecase-id] are set they must all be set; "
       "missing [inventory-id]"},
      {With({"-a", "A", "--thread-count", "abc"}),
       "invalid argument \"abc\" for \"-z, --thread-count\" flag: not a whole number"},
      {With({"-a", "A", "-z", "0"}),
       "invalid argument \"0\" for \"-z, --thread-count\" flag: must be at least 1"},
      // The listing request joins the ids with commas: an id holding one would become two.
      {With({"-a", "A", "--inventory-ids", "\"inv,a\",inv-b"}),
       "invalid argument \"\\\"inv,a\\\",inv-b\" for \"--inventory-ids\" flag: inventory id \"inv,a\" holds "
       "a comma, which the listing request cannot carry"},
      {With({"-a", "A", "--inventory-ids", "inv-a", "--inventory-ids=\",\""}),
       "invalid argument \"\\\",\\\"\" for \"--inventory-ids\" flag: inventory id \",\" holds a comma, which "
       "the listing request cannot carry"},
  };
  for (const auto& [args, message] : cases) {
    Command cmd = rootCmd(nullptr);
    auto out = cmd.Parse(args);
    EXPECT_EQ(out.kind, Kind::Error) << ::testing::PrintToString(args);
    EXPECT_EQ(out.error, message) << ::testing::PrintToString(args);
  }
}

TEST(RootCmdTest, DefaultsAndDryRunSyntax) {
  struct Case {
    std::vector<std::string> args;
    bool dry_run;
    std::vector<std::string> positional;
  };
  const std::vector<Case> cases = {
      {With({"-a", "A"}), true, {}},
      {With({"-a", "A", "-d"}), true, {}},
      {With({"-a", "A", "-d=false"}), false, {}},
      {With({"-a", "A", "--dry-run=false"}), false, {}},
      {With({"-a", "A", "--dry-run", "false"}), true, {"false"}},
      {With({"extra", "-a", "A"}), true, {"extra"}},
  };
  for (const auto& c : cases) {
    Command cmd = rootCmd(nullptr);
    auto out = cmd.Parse(c.args);
    ASSERT_EQ(out.kind, Kind::Run) << out.error;
    RunOptions o = readRunOptions(cmd);
    EXPECT_EQ(o.dryRun, c.dry_run) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.positional, c.positional);
    EXPECT_EQ(o.threadCount, 20);
    EXPECT_EQ(o.serverURL, "https://h:443");
    EXPECT_EQ(o.environmentName, "fenrow");
  }
}

TEST(RootCmdTest, ReadsEveryFlag) {
  Command cmd = rootCmd(nullptr);
  auto out = cmd.Parse({"-s", "S", "-a", "A", "-k", "K", "-u", "U", "-p", "P", "-i", "I", "-t",
                        "T", "-v", "-e", "E", "-z", "7", "--inventory-ids", "a,b",
                        "--inventory-ids", "c", "--inventory-id", "II", "--usecase-id", "UU",
                        "-x", "--skip-catalog-migration-check"});
  ASSERT_EQ(out.kind, Kind::Run) << out.error;
  RunOptions o = readRunOptions(cmd);
  EXPECT_EQ(o.serverURL, "S");
  EXPECT_EQ(o.accountId, "A");
  EXPECT_EQ(o.apiKey, "K");
  EXPECT_EQ(o.username, "U");
  EXPECT_EQ(o.password, "P");
  EXPECT_EQ(o.clientId, "I");
  EXPECT_EQ(o.clientSecret, "T");
  EXPECT_TRUE(o.disableSSLVerification);
  EXPECT_EQ(o.environmentName, "E");
  EXPECT_EQ(o.threadCount, 7);
  EXPECT_EQ(o.inventoryIds, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(o.inventoryId, "II");
  EXPECT_EQ(o.usecaseId, "UU");
  EXPECT_TRUE(o.skipValidation);
  EXPECT_TRUE(o.skipCatalogMigrationCheck);
  EXPECT_TRUE(o.dryRun);
}

// A refused inventory id is a command-line error: status 1, the message and the usage, and
// the run (which would make the first request) never starts.
TEST(RootCmdTest, InventoryIdWithACommaNeverRuns) {
  bool ran = false;
  Command cmd = rootCmd([&ran](const Command&, const std::vector<std::string>&) { ran = true; });
  testing::CaptureOutput capture;
  int status = cmd.Execute(With({"-a", "A", "--inventory-ids", "\"inv,a\",inv-b"}));
  capture.Stop();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(capture.err().starts_with("Error: invalid argument \"\\\"inv,a\\\",inv-b\" for \"--inventory-ids\" "
                                        "flag: inventory id \"inv,a\" holds a comma"))
      << capture.err();
  EXPECT_EQ(capture.out(), "");
  // Ids without a comma, quoted or not, still run.
  EXPECT_EQ(cmd.Execute(With({"-a", "A", "--inventory-ids", "\"inv a\",inv-b"})), 0);
  EXPECT_TRUE(ran);
}

TEST(RootCmdTest, EmptyAccountSatisfiesTheGroup) {
  Command cmd = rootCmd(nullptr);
  EXPECT_EQ(cmd.Parse(With({"--account", ""})).kind, Kind::Run);
}

TEST(RootCmdTest, HelpShowsDescriptionAndDefaults) {
  Command cmd = rootCmd(nullptr);
  std::string help = cmd.HelpText();
  EXPECT_TRUE(help.starts_with(
      "Migrates all usecases in a given account to mastercopy model\nUsage example:\n\n"
      "For a single account:\n./tarnwick --server https://vellix.example.com:443 -k <apikey> "
      "-e tilmar -a <account_id>\n\nFor a list of new-line separated accounts in a file:\n"
      "./tarnwick --server https://vellix.example.com:443 -k <apikey> -e tilmar -f "
      "<file.txt>\n\nUsage:\n  tarnwick [flags]\n"))
      << help;
  EXPECT_NE(help.find("without performing the migration (default true)\n"), std::string::npos);
  EXPECT_NE(help.find("Defaults to 20 (default 20)\n"), std::string::npos);
  EXPECT_NE(help.find("  -z, --thread-count int"), std::string::npos);
  EXPECT_NE(help.find("      --inventory-ids strings"), std::string::npos);
  EXPECT_NE(help.find("  -h, --help "), std::string::npos);
}

// --help names every variable the tool reads, after the flags; the usage after an error does not.
TEST(RootCmdTest, HelpNamesTheEnvironment) {
  Command cmd = rootCmd(nullptr);
  const std::string help = cmd.HelpText();
  const size_t environment = help.find("\nEnvironment:\n");
  ASSERT_NE(environment, std::string::npos) << help;
  EXPECT_GT(environment, help.find("Flags:\n"));
  for (const char* name : {"TARNWICK_API_KEY", "TARNWICK_PASSWORD", "TARNWICK_CLIENT_SECRET", "TARNWICK_IAM_URL",
                           "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR",
                           "TERM"})
    EXPECT_NE(help.find(name, environment), std::string::npos) << name;
  EXPECT_EQ(cmd.UsageText().find("Environment:"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::cmd
