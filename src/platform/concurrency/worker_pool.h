// A fixed set of worker threads shared by several task groups at once. The engines of accounts
// that run side by side take their use cases' tasks from one pool as large as the call budget,
// so the threads match the calls that can be in flight however many accounts run, instead of
// each account starting threads of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform::concurrency {

class WorkerPool {
 public:
  // A pool of at most `workers` threads (at least one), started as the work first needs them and
  // then kept, waiting for more, until the pool goes.
  explicit WorkerPool(size_t workers);
  // Joins the workers; every ForEach has returned before.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // As TaskGroup::ForEach, on the pool's workers: task(0), task(1), ... task(count - 1), started
  // in that order, at most `limit` of this call's at once, none started once `stop` says so;
  // returns when every started one has finished. The calling thread only waits. Callers at
  // once share the workers, which take their tasks in turn, one from each. `stop` is asked
  // under the pool's lock, so it must be quick and take no lock of its own.
  void ForEach(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& stop = {},
               size_t limit = SIZE_MAX);

  // The workers started so far.
  size_t workers() const;
  // How many ForEach calls are in now.
  size_t callers() const;

 private:
  struct Job {
    size_t count;
    size_t limit;
    const std::function<void(size_t)>* task;
    const std::function<bool()>* stop;
    size_t next = 0;      // the next index to start
    size_t running = 0;   // started and not finished
    bool closed = false;  // no index starts any more (all started, or stopped)
  };
  void Work();
  // A job with an index to start now, taking turns from `turn_`; null when none. Called with mu_ held.
  Job* NextJob();

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable work_;  // a job was added, or a task finished (a job's limit freed)
  std::condition_variable done_;  // a task finished: a caller may find its job complete
  std::list<Job*> jobs_;
  std::list<Job*>::iterator turn_ = jobs_.end();
  bool stopping_ = false;
  const size_t max_;
  size_t idle_ = 0;  // workers started and not running a task
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::platform::concurrency
