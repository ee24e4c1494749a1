#include "platform/task_group.h"

#include <algorithm>
#include <atomic>
#include <system_error>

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

void TaskGroup::ForEach(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& stop) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    while (!(stop && stop())) {
      size_t index = next.fetch_add(1);
      if (index >= count) return;
      task(index);
    }
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < std::min(limit_, count); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: the indices are shared by those there are
    }
  }
  work();
  for (auto& t : helpers) t.join();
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
