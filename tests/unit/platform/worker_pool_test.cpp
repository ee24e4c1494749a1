// The pool of workers that several task groups share: at most its workers' tasks at once, each
// caller's tasks once each and in order, callers served in turn, a limit and a stop honoured.
#include "platform/concurrency/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace tarnwick::platform::concurrency {
namespace {

using testing::WaitUntil;

// Two callers on three workers. The first caller's first tasks are held until the second
// caller is in, so the second comes while the first has many left: it is served in turn (its
// first task among the first few to start after the hold), not after the first's 200. Every
// task runs once, never more than three at once.
TEST(WorkerPoolConcurrencyTest, CallersShareTheWorkersInTurn) {
  WorkerPool pool(3);
  std::atomic<int> now{0}, most{0};
  std::atomic<bool> release{false};
  std::mutex mu;
  std::vector<std::pair<char, size_t>> started;  // every start, in order
  auto task = [&](char caller, size_t i) {
    {
      std::lock_guard lock(mu);
      started.emplace_back(caller, i);
    }
    int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
    WaitUntil([&] { return release.load(); });
    --now;
  };
  std::function<void(size_t)> a = [&](size_t i) { task('a', i); };
  std::function<void(size_t)> b = [&](size_t i) { task('b', i); };
  std::thread first([&] { pool.ForEach(200, a); });
  ASSERT_TRUE(WaitUntil([&] { return now >= 3; }));  // every worker holds one of the first's
  std::thread second([&] { pool.ForEach(50, b); });
  ASSERT_TRUE(WaitUntil([&] { return pool.callers() == 2; }));
  release = true;
  first.join();
  second.join();

  EXPECT_EQ(most, 3);
  std::vector<size_t> of[2];
  for (const auto& [caller, i] : started) of[caller - 'a'].push_back(i);
  ASSERT_EQ(of[0].size(), 200u);
  ASSERT_EQ(of[1].size(), 50u);
  // Each index once (the order they are noted in is the threads', not the pool's).
  for (auto& indices : of) std::sort(indices.begin(), indices.end());
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(of[0][i], i);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(of[1][i], i);
  auto firstOfSecond = std::find_if(started.begin(), started.end(), [](const auto& s) { return s.first == 'b'; });
  EXPECT_LT(firstOfSecond - started.begin(), 3 + 3) << "the second caller waited behind the first";
  EXPECT_EQ(pool.callers(), 0u);
}

// A caller's limit holds however many workers are free, and a stop starts nothing more of
// that caller's.
TEST(WorkerPoolConcurrencyTest, ALimitAndAStopAreEachCallersOwn) {
  WorkerPool pool(4);
  std::atomic<int> now{0}, most{0}, ran{0};
  std::atomic<bool> stop{false};
  std::function<void(size_t)> limited = [&](size_t) {
    int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
    WaitUntil([&] { return most >= 2; });
    --now;
  };
  pool.ForEach(20, limited, {}, 2);
  EXPECT_EQ(most, 2);

  std::function<void(size_t)> counted = [&](size_t i) {
    ++ran;
    if (i == 5) stop = true;
  };
  std::function<bool()> stopped = [&] { return stop.load(); };
  pool.ForEach(1000, counted, stopped, 1);  // one at a time: nothing starts after index 5
  EXPECT_EQ(ran, 6);
  ran = 0;
  pool.ForEach(10, counted);
  EXPECT_EQ(ran, 10);
  pool.ForEach(0, counted);
  EXPECT_EQ(ran, 10);
}

// Workers start as the work needs them: callers of two tasks each never start the whole budget,
// and the workers started are kept for the next caller.
TEST(WorkerPoolConcurrencyTest, WorkersStartAsTheWorkNeedsThem) {
  WorkerPool pool(20);
  EXPECT_EQ(pool.workers(), 0u);
  std::atomic<int> ran{0};
  std::function<void(size_t)> count = [&](size_t) { ++ran; };
  for (int caller = 0; caller < 10; ++caller) pool.ForEach(2, count);
  EXPECT_EQ(ran, 20);
  EXPECT_LE(pool.workers(), 2u);
  EXPECT_GE(pool.workers(), 1u);
}

}  // namespace
}  // namespace tarnwick::platform::concurrency
