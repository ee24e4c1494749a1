#include "platform/concurrency/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace tarnwick::platform::concurrency {

WorkerPool::WorkerPool(size_t workers) : max_(std::max<size_t>(workers, 1)) { threads_.reserve(max_); }

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

WorkerPool::Job* WorkerPool::NextJob() {
  // One full round over the jobs, starting after the one served last, so that callers take
  // turns and none waits behind another's long list.
  for (size_t seen = 0; seen < jobs_.size(); ++seen) {
    if (turn_ == jobs_.end()) turn_ = jobs_.begin();
    Job* job = *turn_;
    ++turn_;
    if (job->closed) continue;
    if (job->next >= job->count || (*job->stop && (*job->stop)())) {
      job->closed = true;
      done_.notify_all();
      continue;
    }
    if (job->running < job->limit) return job;
  }
  return nullptr;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    Job* job = nullptr;
    work_.wait(lock, [&] { return stopping_ || (job = NextJob()) != nullptr; });
    if (!job) return;  // stopping, and no job had work
    size_t index = job->next++;
    ++job->running;
    --idle_;
    lock.unlock();
    (*job->task)(index);
    lock.lock();
    --job->running;
    ++idle_;
    // The job's limit has room again, and its caller may be done.
    work_.notify_all();
    done_.notify_all();
  }
}

void WorkerPool::ForEach(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& stop,
                         size_t limit) {
  Job job{count, std::max<size_t>(limit, 1), &task, &stop};
  std::unique_lock lock(mu_);
  jobs_.push_back(&job);
  // Workers start as the work needs them, up to the pool's size: as many as this caller can
  // keep busy beside the idle ones, so accounts of a few use cases never hold the whole budget
  // of threads.
  const size_t wanted = std::min(count, job.limit);
  while (idle_ < wanted && threads_.size() < max_) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: those there are share the work
    }
    ++idle_;
  }
  work_.notify_all();
  done_.wait(lock, [&] {
    if (!job.closed && (job.next >= job.count || (stop && stop()))) job.closed = true;
    return job.closed && job.running == 0;
  });
  auto at = std::find(jobs_.begin(), jobs_.end(), &job);
  if (turn_ == at) ++turn_;
  jobs_.erase(at);
}

size_t WorkerPool::workers() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

size_t WorkerPool::callers() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

}  // namespace tarnwick::platform::concurrency
