// Graceful interrupt: the first SIGINT or SIGTERM asks the program to stop starting new work
// and to finish what is in flight; a second one ends the process at once.
//
// The signals are taken by a thread of their own (sigwait), not by a handler, so the first
// one may log and take locks like any other code. InstallInterruptHandling must run before any
// other thread starts, because threads inherit the blocked signal mask.
#pragma once

#include <chrono>
#include <functional>

namespace tarnwick::platform::term {

// Blocks SIGINT and SIGTERM in this thread (and so in every thread started later) and starts
// the thread that waits for them. `on_first` runs on that thread just before the stop is
// recorded, so what it reports (the work in flight) is what the stop lets finish. When a second
// signal comes, the hook of SetSecondInterruptHook runs there, just before the process ends.
void InstallInterruptHandling(std::function<void(int signal)> on_first);

// What a second signal runs before the process ends: the run's last record (null: nothing).
// Setting it waits for a hook that runs, so whatever the old hook reaches may go once this returns.
void SetSecondInterruptHook(std::function<void(int signal)> hook);

// Whether a stop was asked for, and by which signal (0 when none).
bool Interrupted();
int InterruptSignal();
// The exit status of a run stopped by `signal`: 128 plus its number (130, 143).
int ExitStatusFor(int signal);

// Sleeps for `pause` unless a stop is asked for first; false when it was.
bool SleepUnlessInterrupted(std::chrono::milliseconds pause);

// Records a stop as the first signal would, without a signal (tests, and the signal thread).
void RequestStop(int signal);
// Forgets a recorded stop (tests only).
void ResetForTest();

}  // namespace tarnwick::platform::term
