// A queue of tasks for worker threads kept while there is work of one kind: the first task handed
// in starts them, Stop ends them. Tasks start in the order handed in, and a thread that hands
// them in may lend a hand (Help, Drain): a producer that gets ahead of the workers slows itself
// down by doing some of the work. One task loop serves the workers and the helpers alike.
//
// Push and Stop are called by one thread, the producer; Help, Drain and DoneInOrder by any.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform::concurrency {

class WorkQueue {
 public:
  // `threads`: how many workers the first task starts (with none, the tasks run only on the
  // threads that help).
  explicit WorkQueue(size_t threads);
  ~WorkQueue();  // Stop
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Hands in a task, which must not throw. The first since the queue was made or stopped starts
  // the workers (fewer when the system has no more threads to give: the helpers then do more).
  void Push(std::function<void()> task);
  // Runs one task not yet started on the calling thread or, when none waits, waits until one of
  // those running ends. False, at once, when every task handed in is done.
  bool Help();
  // Returns when every task handed in is done; the calling thread runs those not yet started.
  void Drain();
  // How many tasks, from the first handed in, are all done: what they wrote may now be read.
  size_t DoneInOrder() const;
  // Ends the workers, each after the task it runs, and waits for the tasks running elsewhere.
  // Those not started are dropped, and the tasks handed in next count from the first again.
  void Stop();

 private:
  struct Entry {
    std::function<void()> run;
    bool done = false;
  };

  // Takes the next task not started and runs it with the lock released; false when none waits.
  bool RunNext(std::unique_lock<std::mutex>& lock);
  void Work();
  size_t Pushed() const { return in_order_ + entries_.size(); }

  const size_t threads_;
  mutable std::mutex mu_;
  std::condition_variable ready_;  // a task waits, or the workers are to end
  std::condition_variable ended_;  // a task has ended
  // The tasks from the first not yet done in order (index in_order_) on; guarded by mu_.
  std::deque<Entry> entries_;
  size_t in_order_ = 0;  // guarded by mu_
  size_t next_ = 0;      // the first task not started; guarded by mu_
  size_t ended_count_ = 0;  // guarded by mu_
  bool stopping_ = false;   // guarded by mu_
  bool started_ = false;    // the producer's
  std::vector<std::thread> workers_;  // the producer's
};

}  // namespace tarnwick::platform::concurrency
