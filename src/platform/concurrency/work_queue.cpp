/*
 * Tasks wait in a deque whose front is the oldest one not yet finished, while counters under one
 * mutex track what has started and ended. Workers and helping threads both go through RunNext,
 * which releases the lock while a task runs.
 */
#include "platform/concurrency/work_queue.h"

#include <system_error>
#include <utility>

namespace tarnwick::platform::concurrency {

WorkQueue::WorkQueue(size_t threads) : threads_(threads) {}

WorkQueue::~WorkQueue() { Stop(); }

bool WorkQueue::RunNext(std::unique_lock<std::mutex>& lock) {
  if (next_ == Pushed()) return false;
  const size_t index = next_++;
  // Indices count from the first task pushed, so the finished prefix is subtracted: with in_order_
  // 3 and next_ 5, this takes entries_[2].
  std::function<void()> task = std::move(entries_[index - in_order_].run);
  lock.unlock();
  task();
  task = nullptr;  // what it holds goes with it, outside the lock
  lock.lock();
  entries_[index - in_order_].done = true;
  ++ended_count_;
  // A task that ends early keeps its entry until those before it end: if 1 finishes before 0,
  // in_order_ stays 0, then moves to 2.
  while (!entries_.empty() && entries_.front().done) {
    entries_.pop_front();
    ++in_order_;
  }
  ended_.notify_all();
  return true;
}

void WorkQueue::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || next_ < Pushed(); });
    if (stopping_) return;
    RunNext(lock);
  }
}

void WorkQueue::Push(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    entries_.push_back(Entry{std::move(task)});
  }
  ready_.notify_one();
  if (started_) return;
  started_ = true;
  for (size_t i = 0; i < threads_; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers than asked for: the helpers take the rest
    }
  }
}

bool WorkQueue::Help() {
  std::unique_lock lock(mu_);
  if (ended_count_ == Pushed()) return false;
  if (!RunNext(lock)) {
    const size_t seen = ended_count_;
    ended_.wait(lock, [&] { return ended_count_ != seen; });
  }
  return true;
}

void WorkQueue::Drain() {
  std::unique_lock lock(mu_);
  while (RunNext(lock)) {
  }
  ended_.wait(lock, [&] { return ended_count_ == Pushed(); });
}

size_t WorkQueue::DoneInOrder() const {
  std::lock_guard lock(mu_);
  return in_order_;
}

void WorkQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  started_ = false;
  std::unique_lock lock(mu_);
  // Compared with next_, not Pushed(), because tasks never started will not end. A helper still
  // marks its entry after its task, so clearing must wait.
  ended_.wait(lock, [&] { return ended_count_ == next_; });  // a helper's task, on another thread
  entries_.clear();
  in_order_ = next_ = ended_count_ = 0;
  stopping_ = false;
}

}  // namespace tarnwick::platform::concurrency
