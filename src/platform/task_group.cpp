#include "platform/task_group.h"

namespace tarnwick::platform {

TaskGroup::TaskGroup(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

TaskGroup::~TaskGroup() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (auto& w : workers_) w.join();
}

void TaskGroup::Go(std::function<void()> task) {
  std::unique_lock lock(mu_);
  slot_free_.wait(lock, [&] { return running_ < limit_; });
  ++running_;
  queue_.push_back(std::move(task));
  if (idle_workers_ == 0 && workers_.size() < limit_) {
    workers_.emplace_back([this] { Worker(); });
  } else {
    // Woken after the lock is released, so the worker does not wake only to wait for it.
    lock.unlock();
    work_ready_.notify_one();
  }
}

void TaskGroup::Wait() {
  std::unique_lock lock(mu_);
  all_done_.wait(lock, [&] { return running_ == 0; });
}

size_t TaskGroup::InFlight() const {
  std::lock_guard lock(mu_);
  return running_;
}

void TaskGroup::Worker() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_workers_;
    work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    --idle_workers_;
    if (queue_.empty()) return;  // closing
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    bool all_done = --running_ == 0;
    lock.unlock();
    // The group outlives this call: its destructor joins this thread first.
    slot_free_.notify_one();
    if (all_done) all_done_.notify_all();
    lock.lock();
  }
}

}  // namespace tarnwick::platform
