// A bounded task group: at most `limit` tasks run at once, Go blocks while the limit is
// reached (so the loop that starts tasks is throttled), and Wait returns when all started
// tasks have finished. Tasks run on a pool of at most `limit` worker threads that is grown on
// demand and kept until the group is destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform {

class TaskGroup {
 public:
  explicit TaskGroup(size_t limit);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts the task, first waiting while `limit` tasks are running.
  void Go(std::function<void()> task);
  // Waits until every started task has finished.
  void Wait();
  // Tasks started and not yet finished.
  size_t InFlight() const;

  // Runs task(0), task(1), ... task(count - 1), started in that order, at most `limit` at
  // once, and returns when all have finished: the same as calling Go for each index and then
  // Wait, without a hand-off between threads for every task (at most `limit` threads, the
  // caller's among them, each take the next index when their task is done). Once `stop`
  // says so, no further index is started.
  void ForEach(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& stop = {});

 private:
  void Worker();

  const size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable slot_free_;   // a running task finished
  std::condition_variable work_ready_;  // a task was queued, or the group is closing
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;  // queued or executing
  size_t idle_workers_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarnwick::platform
