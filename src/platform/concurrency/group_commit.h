// Group commit: items that must reach a slow store (a database across the network) before their
// callers go on, sent together. Whoever waits first sends everything queued so far in one call;
// items queued meanwhile wait for that call to end and go together in the next. The store sees
// one call per round trip instead of one per item, the order of items is the order they were
// added, and no caller returns before its item was sent.
//
// A failed send fails its items and every item after them: the store may hold none, some or all
// of that batch, and nothing after a gap may follow it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::concurrency {

template <class Item>
class GroupCommit {
 public:
  // Sends one batch, in order; called on the thread of one waiting caller, one batch at a time.
  using Send = std::function<Error(std::vector<Item>& batch)>;

  explicit GroupCommit(Send send) : send_(std::move(send)) {}
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Queues one item; its ticket (1, 2, ...) is what Through waits for.
  uint64_t Add(Item item) {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(item));
    return ++added_;
  }

  // Returns once the item of `ticket`, and every item before it, was sent, or with the first
  // failure once a send failed.
  Error Through(uint64_t ticket) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (failure_) return failure_;
      if (sent_ >= ticket) return nullptr;
      if (!sending_) break;
      changed_.wait(lock);
    }
    // This caller sends: everything queued so far, its own item among it.
    sending_ = true;
    std::vector<Item> batch;
    batch.swap(pending_);
    const uint64_t upto = added_;
    lock.unlock();
    Error err = send_(batch);
    lock.lock();
    sending_ = false;
    if (err && !failure_) failure_ = err;
    if (!err) sent_ = upto;
    changed_.notify_all();
    return failure_;
  }

  // Sends whatever is queued; the first failure, if any.
  Error Flush() {
    uint64_t upto;
    {
      std::lock_guard lock(mu_);
      upto = added_;
    }
    return Through(upto);
  }

 private:
  const Send send_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Item> pending_;  // added, not yet taken by a send
  uint64_t added_ = 0;
  uint64_t sent_ = 0;
  bool sending_ = false;
  Error failure_;
};

}  // namespace tarnwick::platform::concurrency
