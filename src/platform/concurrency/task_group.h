// A bounded task group: runs task(0), task(1), ... task(count - 1), started in that order, at
// most `limit` at once, and returns when all have finished. At most `limit` threads, the
// caller's among them, each take the next index when their task is done, so there is no
// hand-off between threads for every task and no pool to keep.
#pragma once

#include <cstddef>
#include <functional>

namespace tarnwick::platform::concurrency {

class TaskGroup {
 public:
  explicit TaskGroup(size_t limit);

  // Once `stop` says so, no further index is started; those started finish first.
  void ForEach(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& stop = {});

 private:
  const size_t limit_;
};

}  // namespace tarnwick::platform::concurrency
