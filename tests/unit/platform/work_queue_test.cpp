#include "platform/concurrency/work_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

// A hang guard only: every wait below ends as soon as what it waits for happens.
constexpr auto kHang = std::chrono::minutes(2);

TEST(WorkQueueConcurrencyTest, StartsItsWorkersWithTheFirstTaskAndRunsEachTaskOnce) {
  constexpr size_t kWorkers = 3;
  concurrency::WorkQueue queue(kWorkers);
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<int> runs(200, 0);
  for (int round = 0; round < 2; ++round) {  // and again after a stop
    // The first tasks meet: they end only once as many run at once as there are workers.
    size_t running = 0;
    std::set<std::thread::id> threads;
    for (size_t i = 0; i < kWorkers; ++i) {
      queue.Push([&] {
        std::unique_lock lock(mu);
        threads.insert(std::this_thread::get_id());
        ++running;
        arrived.notify_all();
        EXPECT_TRUE(arrived.wait_for(lock, kHang, [&] { return running == kWorkers; }));
      });
    }
    for (size_t i = 0; i < runs.size(); ++i) queue.Push([&runs, i] { ++runs[i]; });
    {
      std::unique_lock lock(mu);  // no help from this thread until the workers have met
      ASSERT_TRUE(arrived.wait_for(lock, kHang, [&] { return running == kWorkers; }));
    }
    queue.Drain();
    EXPECT_EQ(queue.DoneInOrder(), kWorkers + runs.size());
    queue.Stop();
    EXPECT_EQ(threads.size(), kWorkers);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
  for (int r : runs) EXPECT_EQ(r, 2);
}

TEST(WorkQueueConcurrencyTest, DoneInOrderWaitsForTheFirstTaskNotDone) {
  concurrency::WorkQueue queue(1);
  std::mutex mu;
  std::condition_variable changed;
  bool started = false, release = false;
  queue.Push([&] {
    std::unique_lock lock(mu);
    started = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, kHang, [&] { return release; }));
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, kHang, [&] { return started; }));
  }
  bool second = false;
  queue.Push([&] { second = true; });
  EXPECT_TRUE(queue.Help());  // runs the second task here: the worker holds the first
  EXPECT_TRUE(second);
  EXPECT_EQ(queue.DoneInOrder(), 0u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  changed.notify_all();
  while (queue.Help()) {
  }  // nothing left to run here: waits for the first to end
  EXPECT_EQ(queue.DoneInOrder(), 2u);
}

TEST(WorkQueueConcurrencyTest, WithoutWorkersTheHelpersRunTheTasksAndStopDropsTheRest) {
  concurrency::WorkQueue queue(0);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) queue.Push([&order, i] { order.push_back(i); });
  EXPECT_TRUE(queue.Help());
  EXPECT_EQ(order, std::vector<int>{0});
  queue.Stop();
  EXPECT_EQ(queue.DoneInOrder(), 0u);  // counted from the first again
  EXPECT_FALSE(queue.Help());
  queue.Push([&order] { order.push_back(9); });
  queue.Drain();
  EXPECT_EQ(order, (std::vector<int>{0, 9}));
  EXPECT_EQ(queue.DoneInOrder(), 1u);
}

}  // namespace
}  // namespace tarnwick::platform
