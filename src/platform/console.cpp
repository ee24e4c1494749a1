/*
 * Writes text directly to the standard output and error descriptors, with one mutex per stream so
 * that texts from different threads do not mix within it.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tarnwick::platform::console {
namespace {

std::mutex out_mutex;
std::mutex err_mutex;
StderrHooks err_hooks;  // guarded by err_mutex

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible to do when the console itself is gone
    }
    // A write may take only part of the text; the loop sends the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Out(std::string_view text) {
  std::lock_guard lock(out_mutex);
  WriteAll(STDOUT_FILENO, text);
}

void Err(std::string_view text) {
  std::lock_guard lock(err_mutex);
  // Hooks run with err_mutex held, so they must not call Err, ErrRaw or SetStderrHooks, which lock
  // it again.
  if (err_hooks.before) err_hooks.before();
  WriteAll(STDERR_FILENO, text);
  if (err_hooks.after) err_hooks.after();
}

void ErrRaw(std::string_view text) {
  std::lock_guard lock(err_mutex);
  WriteAll(STDERR_FILENO, text);
}

void SetStderrHooks(StderrHooks hooks) {
  std::lock_guard lock(err_mutex);
  err_hooks = std::move(hooks);
}

}  // namespace tarnwick::platform::console
