// Group commit: callers that come while a send is on its way go together in the next one, each
// returns only once its item was sent, in the order added, and a failed send fails what follows.
#include "platform/concurrency/group_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform::concurrency {
namespace {

// A store whose first send waits until the test opens it.
struct GatedStore {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool firstStarted = false;
  std::vector<std::vector<int>> sends;

  Error Send(std::vector<int>& batch) {
    std::unique_lock lock(mu);
    if (sends.empty()) {
      firstStarted = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
    sends.push_back(batch);
    return nullptr;
  }
  std::vector<int> Sent() {
    std::lock_guard lock(mu);
    std::vector<int> all;
    for (const auto& b : sends) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

TEST(GroupCommitConcurrencyTest, CallersWhileASendIsOnItsWayGoTogetherInTheNext) {
  GatedStore store;
  GroupCommit<int> commit([&](std::vector<int>& batch) { return store.Send(batch); });

  std::thread first([&] { EXPECT_EQ(commit.Through(commit.Add(0)), nullptr); });
  {
    std::unique_lock lock(store.mu);
    ASSERT_TRUE(store.cv.wait_for(lock, std::chrono::minutes(2), [&] { return store.firstStarted; }));
  }
  constexpr int kCallers = 12;
  std::atomic<int> added = 0;
  std::vector<std::thread> callers;
  std::vector<std::vector<int>> seenAtReturn(kCallers + 1);
  for (int i = 1; i <= kCallers; ++i) {
    callers.emplace_back([&, i] {
      uint64_t ticket = commit.Add(i);
      ++added;
      EXPECT_EQ(commit.Through(ticket), nullptr);
      seenAtReturn[static_cast<size_t>(i)] = store.Sent();
    });
  }
  for (int waited = 0; added < kCallers && waited < 120000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(added, kCallers);
  {
    std::lock_guard lock(store.mu);
    store.open = true;
  }
  store.cv.notify_all();
  first.join();
  for (auto& t : callers) t.join();

  ASSERT_EQ(store.sends.size(), 2u);  // the first item alone, then every caller that came meanwhile
  EXPECT_EQ(store.sends[0], std::vector<int>{0});
  EXPECT_EQ(store.sends[1].size(), static_cast<size_t>(kCallers));
  for (int i = 1; i <= kCallers; ++i) {
    const auto& seen = seenAtReturn[static_cast<size_t>(i)];
    EXPECT_NE(std::find(seen.begin(), seen.end(), i), seen.end()) << i << " returned before it was sent";
  }
}

TEST(GroupCommitConcurrencyTest, AFailedSendFailsItsItemsAndEveryOneAfter) {
  int sends = 0;
  GroupCommit<int> commit([&](std::vector<int>& batch) -> Error {
    ++sends;
    return batch.front() == 2 ? NewError("the store is gone") : nullptr;
  });
  EXPECT_EQ(commit.Through(commit.Add(1)), nullptr);
  uint64_t second = commit.Add(2);
  uint64_t third = commit.Add(3);
  Error err = commit.Through(second);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "the store is gone");
  ASSERT_NE(commit.Through(third), nullptr);            // it went in the failed batch
  ASSERT_NE(commit.Through(commit.Add(4)), nullptr);    // and nothing after a gap is sent
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(commit.Flush()->Error(), "the store is gone");
}

}  // namespace
}  // namespace tarnwick::platform::concurrency
