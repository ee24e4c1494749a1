// The line batcher: what reaches the sink, in which pieces, and when.
#include "platform/concurrency/line_batcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::platform::line_batcher_test {
namespace {

using Pieces = std::vector<std::string>;

struct BatchCase {
  std::string name;
  size_t limit;
  std::vector<std::string> lines;
  Pieces beforeFlush;  // handed over while the lines were added
  Pieces byFlush;      // handed over by the flush that follows
};

// A limit of ten bytes keeps every boundary visible in the table.
const std::vector<BatchCase> kBatchCases = {
    {"NothingAddedWritesNothing", 10, {}, {}, {}},
    {"LinesBelowTheLimitWaitForTheFlush", 10, {"ab\n", "cd\n"}, {}, {"ab\ncd\n"}},
    {"LinesFillingTheLimitExactlyShareOnePiece", 10, {"aaaa\n", "bbbb\n"}, {}, {"aaaa\nbbbb\n"}},
    {"OneByteOverTheLimitStartsANewPiece", 10, {"aaaa\n", "bbbbb\n"}, {"aaaa\n"}, {"bbbbb\n"}},
    {"ALineIsNeverSplitAcrossPieces",
     10,
     {"aaaaaaa\n", "bbbbbbb\n", "ccc\n"},
     {"aaaaaaa\n", "bbbbbbb\n"},
     {"ccc\n"}},
    {"ALineOfExactlyTheLimitIsAnOrdinaryLine", 10, {"123456789\n", "x\n"}, {"123456789\n"}, {"x\n"}},
    {"AnOversizedLineGoesOutAloneAndWholeInItsPlace",
     10,
     {"ab\n", "0123456789abc\n", "cd\n"},
     {"ab\n", "0123456789abc\n"},
     {"cd\n"}},
    {"AnOversizedFirstLineLeavesNothingPending", 10, {"0123456789abc\n"}, {"0123456789abc\n"}, {}},
    {"ManyLinesKeepTheirOrderOverSeveralPieces",
     10,
     {"1\n", "22\n", "333\n", "4444\n", "55555\n", "666\n", "7\n"},
     {"1\n22\n333\n", "4444\n", "55555\n666\n"},
     {"7\n"}},
};

TEST(LineBatcherTest, HandsOverWholeLinesInPiecesWithinTheLimit) {
  for (const BatchCase& c : kBatchCases) {
    SCOPED_TRACE(c.name);
    Pieces got;
    concurrency::LineBatcher batcher([&](std::string_view piece) { got.emplace_back(piece); }, c.limit);
    for (const auto& line : c.lines) batcher.Add(line);
    EXPECT_EQ(got, c.beforeFlush);

    got.clear();
    batcher.Flush();
    EXPECT_EQ(got, c.byFlush);

    got.clear();
    batcher.Flush();  // nothing left: a second flush writes nothing
    EXPECT_EQ(got, Pieces{});
  }
}

// Whatever is pending when the batcher goes away is handed over, once.
TEST(LineBatcherTest, GoingAwayHandsOverWhatIsPending) {
  Pieces got;
  {
    concurrency::LineBatcher batcher([&](std::string_view piece) { got.emplace_back(piece); }, 10);
    batcher.Add("ab\n");
    batcher.Add("cd\n");
  }
  EXPECT_EQ(got, Pieces{"ab\ncd\n"});
}

// The real limit is 64 KiB: a piece fills up to it and no further, a line of exactly 64 KiB
// is still an ordinary line, one byte more and it goes out alone.
TEST(LineBatcherTest, TheDefaultLimitIsSixtyFourKiB) {
  constexpr size_t kLimit = 64 * 1024;
  Pieces got;
  concurrency::LineBatcher batcher([&](std::string_view piece) { got.emplace_back(piece); });
  const std::string hundred = std::string(99, 'x') + "\n";
  std::string all;
  for (int i = 0; i < 2000; ++i) {
    batcher.Add(hundred);
    all += hundred;
  }
  batcher.Flush();
  ASSERT_EQ(got.size(), 4u);  // 200,000 bytes: three full pieces of 655 lines and the rest
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].size(), 65500u) << i;
  std::string joined;
  for (const auto& piece : got) joined += piece;
  EXPECT_EQ(joined, all);

  got.clear();
  const std::string exact = std::string(kLimit - 1, 'e') + "\n";
  const std::string over = std::string(kLimit, 'o') + "\n";
  batcher.Add("a\n");
  batcher.Add(exact);  // does not fit beside "a\n": "a\n" goes first
  batcher.Add(over);   // does not fit beside anything: the exact one goes, then this alone
  batcher.Add("b\n");
  batcher.Flush();
  EXPECT_EQ(got, (Pieces{"a\n", exact, over, "b\n"}));
}

// Many threads adding at once: every line arrives whole and once, each thread's lines in the
// order it added them, and no piece is over the limit unless it is one line alone.
TEST(LineBatcherConcurrencyTest, ConcurrentLinesArriveWholeAndInOrder) {
  constexpr int kThreads = 8, kLines = 2000;
  constexpr size_t kLimit = 4096;
  Pieces got;  // the sink runs under the batcher's lock
  {
    concurrency::LineBatcher batcher([&](std::string_view piece) { got.emplace_back(piece); }, kLimit);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&batcher, t] {
        for (int i = 0; i < kLines; ++i)
          batcher.Add(std::to_string(t) + " " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 50), 'x') +
                      "\n");
      });
  }

  std::vector<int> next(kThreads, 0);
  for (const auto& piece : got) {
    ASSERT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), kLimit);
    ASSERT_EQ(piece.back(), '\n');
    size_t start = 0;
    while (start < piece.size()) {
      size_t end = piece.find('\n', start);
      std::string line = piece.substr(start, end - start);
      start = end + 1;
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      EXPECT_EQ(i, next[static_cast<size_t>(t)]) << line;
      EXPECT_EQ(line, std::to_string(t) + " " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 50), 'x'));
      next[static_cast<size_t>(t)] = i + 1;
    }
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace tarnwick::platform::line_batcher_test
