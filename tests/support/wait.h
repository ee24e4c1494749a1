// Waiting on a condition that another thread brings about, with a limit generous enough for a
// busy machine: the wait ends as soon as the condition holds, so the limit costs nothing when
// all is well.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// Polls `done` until it holds (true) or `limit` has passed (false).
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarnwick::testing
