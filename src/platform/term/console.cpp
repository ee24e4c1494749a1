/*
 * Writes whole texts straight to standard output and standard error, one mutex for each. Hooks let
 * the owner of a transient line on standard error step aside before other text and return after
 * it, until EndTransientLine shuts that line off for good.
 */
#include "platform/term/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tarnwick::platform::term {
namespace {

std::mutex out_mutex;
std::mutex err_mutex;
StderrHooks err_hooks;         // guarded by err_mutex
bool transient_ended = false;  // guarded by err_mutex

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible to do when the console itself is gone
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Out(std::string_view text) {
  std::lock_guard lock(out_mutex);
  std::unique_lock err_lock(err_mutex);  // always taken after out_mutex, never before it
  // Without the hook flag, a slow standard output need not hold up writers to standard error.
  if (!err_hooks.around_stdout) err_lock.unlock();
  if (err_lock.owns_lock() && err_hooks.before) err_hooks.before();
  WriteAll(STDOUT_FILENO, text);
  if (err_lock.owns_lock() && err_hooks.after) err_hooks.after();
}

void Err(std::string_view text) {
  std::lock_guard lock(err_mutex);
  if (err_hooks.before) err_hooks.before();
  WriteAll(STDERR_FILENO, text);
  if (err_hooks.after) err_hooks.after();
}

void ErrRaw(std::string_view text) {
  std::lock_guard lock(err_mutex);
  if (!transient_ended) WriteAll(STDERR_FILENO, text);
}

void EndTransientLine() {
  std::lock_guard lock(err_mutex);
  // The last `before` call has no matching `after`; from then on ErrRaw writes nothing.
  if (err_hooks.before) err_hooks.before();
  err_hooks = {};
  transient_ended = true;
}

void SetStderrHooks(StderrHooks hooks) {
  std::lock_guard lock(err_mutex);
  err_hooks = std::move(hooks);
}

}  // namespace tarnwick::platform::term
