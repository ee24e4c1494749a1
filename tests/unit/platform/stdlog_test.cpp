/*
 * Checks the log line's timestamp and ending, that lines from concurrent threads do not mix, and
 * that a fatal message ends the process. The time zone and standard error belong to the whole
 * process. The tests that change them therefore restore them afterwards.
 */
#include "platform/stdlog/stdlog.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace tarnwick::platform::stdlog {
namespace {

TEST(StdlogTest, PrefixIsLocalDateAndTime) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(Prefix(1762981245), "2025/11/12 21:00:45 ");
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // India is 5 h 30 min ahead of UTC, so 21:00:45 becomes 02:30:45 on the next day.
  EXPECT_EQ(Prefix(1762981245), "2025/11/13 02:30:45 ");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(StdlogTest, LineBreakAddedOnlyWhenMissing) {
  EXPECT_TRUE(Line("hello").ends_with(" hello\n"));
  EXPECT_TRUE(Line("hello\n").ends_with(" hello\n"));
  EXPECT_FALSE(Line("hello\n").ends_with("\n\n"));
  EXPECT_TRUE(Line("").ends_with(" \n"));
}

// Many threads logging at once: every line on standard error arrives whole.
TEST(StdlogConcurrencyTest, ConcurrentLinesStayWhole) {
  testing::TempDir dir;
  std::string path = dir / "err.txt";
  int saved = dup(STDERR_FILENO);
  FILE* sink = fopen(path.c_str(), "w");
  dup2(fileno(sink), STDERR_FILENO);
  {
    // Leaving this scope joins the threads, so every line is written before standard error is
    // pointed back.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 500; ++i) Printf("thread %d line %d %s", t, i, std::string(200, 'x').c_str());
      });
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  fclose(sink);

  std::ifstream in(path);
  std::string line;
  int count = 0;
  const RE2 shape(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d thread \d line \d+ x{200})");
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(RE2::FullMatch(line, shape)) << line;
  }
  EXPECT_EQ(count, 8 * 500);
}

TEST(StdlogDeathTest, FatalFromAWorkerThreadEndsWithStatusOne) {
  // The statement runs in a child process; if Fatalf returned, the join would complete and the
  // test would fail.
  EXPECT_EXIT(
      {
        std::thread worker([] { Fatalf("gone %d", 7); });
        worker.join();
      },
      ::testing::ExitedWithCode(1), "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} gone 7");
}

}  // namespace
}  // namespace tarnwick::platform::stdlog
