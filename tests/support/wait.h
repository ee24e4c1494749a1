// Waiting in tests: on a condition, with a limit generous enough for a machine that is busy
// with other builds and runs the tests under sanitizers; never a fixed pause in place of a
// condition.
#pragma once

#include <signal.h>

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// How long a test waits for something that takes milliseconds on an idle machine. Only a
// fault runs into it, so it can be long.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

// Polls `ready` every `every` until it holds or `limit` has passed; whether it held.
template <class Ready>
bool WaitUntil(Ready&& ready, std::chrono::milliseconds limit = kPatience,
               std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

// Waits until `ready` holds while the process `pid` still runs: false when the process ended
// first (nothing then to signal) or the limit passed.
template <class Ready>
bool WaitWhileRunning(int pid, Ready&& ready, std::chrono::milliseconds limit = kPatience,
                      std::chrono::milliseconds every = std::chrono::milliseconds(25)) {
  bool gone = false;
  bool held = WaitUntil(
      [&] {
        if (ready()) return true;
        gone = kill(pid, 0) != 0;  // a child not yet reaped still answers
        return gone;
      },
      limit, every);
  return held && !gone;
}

}  // namespace tarnwick::testing
