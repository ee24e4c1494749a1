#include <gtest/gtest.h>

#include "cmd/validators.h"
#include "support/temp_dir.h"

namespace tarnwick::cmd {
namespace {

const std::string k32 = "0123456789abcdefABCDEF0123456789";

TEST(ValidateAccountIdDeathTest, AcceptedIds) {
  for (const std::string& id : {std::string("999"), k32, "prefix-" + k32, "x" + k32}) {
    EXPECT_EXIT(
        {
          validateAccountId(id);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "Validating account id " + id)
        << id;
  }
}

TEST(ValidateAccountIdDeathTest, RefusedIds) {
  const std::vector<std::string> refused = {
      k32.substr(1),                // 31 characters
      k32 + " ",                    // trailing space
      k32 + "-",                    // trailing hyphen
      k32.substr(0, 31) + "_",      // underscore inside the last 32
      "9999", "", "99",
  };
  for (const auto& id : refused) {
    EXPECT_EXIT(validateAccountId(id), ::testing::ExitedWithCode(1),
                "Account id " + id + " is invalid")
        << id;
  }
}

TEST(ValidateFilePathDeathTest, MissingPathEndsTheProcess) {
  // A fixed path: the thread-safe death-test style runs the test body again in the child.
  const std::string missing = "/nonexistent-tarnwick-test-dir/nope.txt";
  EXPECT_EXIT(validateFilePath(missing), ::testing::ExitedWithCode(1),
              "File " + missing + " does not exist");
}

TEST(ValidateFilePathDeathTest, ExistingFileOrDirectoryPasses) {
  testing::TempDir dir;
  std::string file = dir.Write("accounts.txt", "x\n");
  for (const std::string& path : {file, dir.path()}) {
    EXPECT_EXIT(
        {
          validateFilePath(path);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "Validating file ")
        << path;
  }
}

}  // namespace
}  // namespace tarnwick::cmd
