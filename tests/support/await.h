// Waiting in a test for something another thread does: a busy machine, or a build under
// ThreadSanitizer, may take its time to start a thread or to answer, so the limit is generous.
// A script that holds a call in flight until something happens waits with it, never with a
// fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// Asks `ready` every 10 ms for up to a minute; returns its last answer.
template <class Ready>
bool AwaitUpToAMinute(Ready ready) {
  for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ready();
}

}  // namespace tarnwick::testing
