// The account file's rules, which the run that migrates its accounts and the plan that records
// them both read through one reader.
#include "op/account_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnwick::op {
namespace {

using testing::TempDir;

const std::string A = "0123456789abcdef0123456789abcdef";
const std::string B = "FEDCBA9876543210fedcba9876543210";

TEST(AccountFileTest, EachLineEndingInAnIdIsOneAccount) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> ids;
    std::string error = {};  // a part of it, when the file stops there
    size_t errorLine = 0;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one id, no line break at the end", A, {A}},
      {"the id is the line's last 32 characters", "acct " + A + "\n" + "name:" + B + "\n", {A, B}},
      {"a carriage return before the line break", A + "\r\n" + B + "\r\n", {A, B}},
      {"lines without an id are passed over", "# comment\n\n" + A + " trailing\nshort\n" + B + "\n", {B}},
      {"a repeated account is read each time", A + "\n" + A + "\n", {A, A}},
      {"a non-alphanumeric character in the last 32", A.substr(1) + "-\n" + B + "\n", {B}},
      {"a line longer than the limit stops the file", A + "\n" + std::string(kMaxAccountLine + 1, 'x') + "\n" + B,
       {}, "line too long", 2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.Write("accounts.txt", c.text);
    auto all = ReadAccountIds(path);
    if (c.error.empty()) {
      ASSERT_TRUE(all.has_value()) << all.error()->Error();
      EXPECT_EQ(*all, c.ids);
      continue;
    }
    ASSERT_FALSE(all.has_value());
    EXPECT_NE(all.error()->Error().find(c.error), std::string::npos) << all.error()->Error();
    auto reader = AccountFileReader::Open(path);
    ASSERT_TRUE(reader.has_value());
    platform::Result<std::optional<std::string>> next;
    while ((next = reader->NextAccount()) && *next) {
    }
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(reader->line_number(), c.errorLine);
  }
  auto missing = ReadAccountIds(dir / "missing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error()->Error().find("missing.txt"), std::string::npos) << missing.error()->Error();
}

}  // namespace
}  // namespace tarnwick::op
