#include "platform/term/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::platform::term {
namespace {

std::atomic<int> stop_signal{0};
std::mutex mu;
std::condition_variable stopped;
std::mutex second_mu;  // held while the second signal's hook runs
std::function<void(int)> second_hook;  // guarded by second_mu

}  // namespace

bool Interrupted() { return stop_signal.load() != 0; }
int InterruptSignal() { return stop_signal.load(); }
int ExitStatusFor(int signal) { return 128 + signal; }

void RequestStop(int signal) {
  {
    std::lock_guard lock(mu);
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal);
  }
  stopped.notify_all();
}

void ResetForTest() {
  std::lock_guard lock(mu);
  stop_signal = 0;
}

bool SleepUnlessInterrupted(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu);
  return !stopped.wait_for(lock, pause, [] { return Interrupted(); });
}

void SetSecondInterruptHook(std::function<void(int signal)> hook) {
  std::lock_guard lock(second_mu);
  second_hook = std::move(hook);
}

void InstallInterruptHandling(std::function<void(int signal)> on_first) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_first = std::move(on_first)] {
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (Interrupted()) {  // the second one: stop at once
        std::lock_guard lock(second_mu);
        if (second_hook) second_hook(signal);
        _exit(ExitStatusFor(signal));
      }
      // Told before the stop is recorded: the stop wakes the calls that wait between attempts,
      // which then end at once, so afterwards the count of work in flight would miss them and
      // the account's summary line could come before this one.
      if (on_first) on_first(signal);
      RequestStop(signal);
    }
  }).detach();
}

}  // namespace tarnwick::platform::term
