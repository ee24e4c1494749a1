/*
 * Caller and helper threads draw indices from one shared atomic counter until it passes the count
 * or stop returns true; joining the helpers keeps the captured locals alive.
 */
#include "platform/concurrency/task_group.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick::platform::concurrency {

TaskGroup::TaskGroup(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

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
  // Counts from 1 because the caller works too: limit 4 and count 3 start two helpers.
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

}  // namespace tarnwick::platform::concurrency
