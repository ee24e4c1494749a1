// The tool as a process: exit status, standard output and standard error of the command line.
#include <gtest/gtest.h>

#include "support/process.h"

namespace tarnwick {
namespace {

using testing::RunTarnwick;

TEST(CommandLineE2E, NoArgumentsNamesTheRequiredFlags) {
  auto r = RunTarnwick({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Error: required flag(s) \"environment-name\", \"server\" not set\nUsage:\n  tarnwick "
      "[flags]\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(CommandLineE2E, HelpGoesToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = RunTarnwick({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Migrates all usecases in a given account to mastercopy model\n"));
    EXPECT_NE(r.out.find("--skip-catalog-migration-check"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLineE2E, GroupViolationAndBadValues) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"-s", "https://h", "-e", "fenrow", "-a", "A", "-f", "F"},
       "Error: if any flags in the group [account filepath] are set none of the others can be; "
       "[account filepath] were all set"},
      {{"-s", "https://h", "-e", "fenrow", "-a", "A", "--thread-count", "abc"},
       "Error: invalid argument \"abc\" for \"-z, --thread-count\" flag: not a whole number"},
      {{"-s", "https://h", "-e", "fenrow", "-a", "A", "-z", "-1"},
       "Error: invalid argument \"-1\" for \"-z, --thread-count\" flag: must be at least 1"},
      {{"--no-such-flag"}, "Error: unknown flag: --no-such-flag"},
  };
  for (const auto& c : cases) {
    auto r = RunTarnwick(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.first_line + "\nUsage:\n")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// "-client-secret=..." (one dash) is read as shorthands and refused; the secret it carries
// shows nowhere, while the message still says which argument was refused.
TEST(CommandLineE2E, MistypedSecretFlagDoesNotEchoTheSecret) {
  for (const char* arg : {"-client-secret=S3CRET-VALUE", "--client-secrett=S3CRET-VALUE"}) {
    auto r = RunTarnwick({"-s", "https://h", "-e", "fenrow", "-a", "A", arg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("S3CRET"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("S3CRET"), std::string::npos) << r.out;
  }
  auto r = RunTarnwick({"-s", "https://h", "-e", "fenrow", "-a", "A", "-client-secret=S3CRET-VALUE"});
  EXPECT_TRUE(r.err.starts_with("Error: unknown shorthand flag: 'c' in -client-secret=***\nUsage:\n")) << r.err;
}

// "-api-key=S" (one dash) used to be -a with the value "pi-key=S": the key became the account id,
// printed in its log lines and sent in the listing's URL. It is refused, the flag meant named.
TEST(CommandLineE2E, LongFlagWithOneDashIsRefusedAndNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"-api-key=S3CRET-VALUE", "Error: mistyped flag -api-key=***: did you mean --api-key?\nUsage:\n"},
      {"-password=S3CRET-VALUE", "Error: mistyped flag -password=***: did you mean --password?\nUsage:\n"},
  };
  for (const auto& [arg, message] : cases) {
    auto r = RunTarnwick({"-s", "https://h", "-e", "fenrow", "-u", "user", arg});
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_TRUE(r.err.starts_with(message)) << r.err;
    EXPECT_EQ((r.out + r.err).find("S3CRET"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace tarnwick
