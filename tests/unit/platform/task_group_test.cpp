/*
 * Checks that ForEach runs each index once, keeps to its concurrency limit and stops starting work
 * when told to. Workers record what they see in shared counters and lists. The assertions read
 * these after ForEach has returned.
 */
#include "platform/concurrency/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

TEST(TaskGroupConcurrencyTest, ForEachStartsIndicesInOrderWithinTheLimitUntilStopped) {
  for (size_t limit : {1u, 3u, 20u}) {
    concurrency::TaskGroup group(limit);
    std::atomic<int> running{0}, most{0};
    std::mutex mu;
    std::vector<size_t> started;
    std::vector<int> times(300, 0);
    group.ForEach(300, [&](size_t i) {
      {
        std::lock_guard lock(mu);
        started.push_back(i);
      }
      int now = ++running;
      // Raises the maximum without a lock; a failed exchange reloads seen, so a larger value from
      // another thread ends the loop.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++times[i];
      --running;
    });
    EXPECT_LE(most.load(), static_cast<int>(limit));
    for (int t : times) EXPECT_EQ(t, 1);
    if (limit == 1) {
      for (size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i], i);
    }
  }
  // Once stopped, no further index starts; those started finish.
  concurrency::TaskGroup group(4);
  std::atomic<int> done{0};
  group.ForEach(1000, [&](size_t) { ++done; }, [&] { return done.load() >= 10; });
  EXPECT_GE(done.load(), 10);
  // When done reaches 10, at most three other workers are past the stop check: 10 + 3 = 13.
  EXPECT_LT(done.load(), 14);
}

}  // namespace
}  // namespace tarnwick::platform
