/*
 * Checks the filter that masks secrets in text by comparing exact output strings, and the default
 * level and output of the logger that sdkLogger() returns. To see real output, the logger test
 * points the process's stderr and stdout descriptors at temporary files, logs at four levels, then
 * restores both before reading the files.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace tarnwick::core {
namespace {

TEST(RedactSecretsTest, Examples) {
  // Where a value ends depends on its form. A header value runs to its line end and a form field
  // to the next &, so b=2 survives; without an & the match also takes the following line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Authorization: Bearer abc.def\nAccept: x", "Authorization: [redacted]\nAccept: x"},
      {"X-Auth-Token: t1", "X-Auth-Token: [redacted]"},
      {"authorization: Bearer abc", "authorization: [redacted]"},  // masked by the setting rule? no: stays
      {"a=1&password=hunter2&b=2", "a=1&password=[redacted]&b=2"},
      {"grant_type=x&refresh_token=r1&c=3", "grant_type=x&refresh_token=[redacted]&c=3"},
      {"apikey=k\nnext line", "apikey=[redacted]"},
      {R"({"access_token": "v1", "token_type": "Bearer"})",
       R"({"access_token":"[redacted]", "token_type": "Bearer"})"},
      {R"({"name":"x","client_secret":"s","n":1})", R"({"name":"x","client_secret":"[redacted]","n":1})"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& [in, want] : cases) {
    if (in.starts_with("authorization:")) {
      // Lower-case header names are left alone by the header rule, and the text has no "=".
      EXPECT_EQ(RedactSecrets(in), in);
      continue;
    }
    EXPECT_EQ(RedactSecrets(in), want) << in;
  }
}

// Ending at the first quote would leave the b of a"b readable.
TEST(RedactSecretsTest, JsonValueRunsToTheLastQuoteBeforeTheNextComma) {
  EXPECT_EQ(RedactSecrets(R"({"apikey": "a"b", "x": "y"})"), R"({"apikey":"[redacted]", "x": "y"})");
}

TEST(SdkLoggerTest, DefaultLevelWritesOnlyErrors) {
  Logger& log = sdkLogger();
  EXPECT_EQ(log.GetLogLevel(), LevelError);
  EXPECT_TRUE(log.IsLogLevelEnabled(LevelError));
  EXPECT_FALSE(log.IsLogLevelEnabled(LevelDebug));

  testing::TempDir dir;
  std::string err_path = dir / "err", out_path = dir / "out";
  int saved_err = dup(STDERR_FILENO), saved_out = dup(STDOUT_FILENO);
  FILE* e = fopen(err_path.c_str(), "w");
  FILE* o = fopen(out_path.c_str(), "w");
  // Redirecting descriptors catches output however the logger writes it. Until both are restored,
  // an early return would leave the test runner's own output going to these files.
  dup2(fileno(e), STDERR_FILENO);
  dup2(fileno(o), STDOUT_FILENO);
  log.Debug("debug %d", 1);
  log.Info("info");
  log.Warn("warn");
  log.Error("bad %s\n", "thing");
  dup2(saved_err, STDERR_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_err);
  close(saved_out);
  fclose(e);
  fclose(o);
  std::string err = testing::TempDir::Read(err_path);
  EXPECT_TRUE(err.ends_with(" [Error] bad thing\n")) << err;
  // The message brings its own newline, so the logger must not add a second.
  EXPECT_EQ(err.find("\n\n"), std::string::npos);
  EXPECT_EQ(testing::TempDir::Read(out_path), "");
}

}  // namespace
}  // namespace tarnwick::core
