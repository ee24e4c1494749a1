// Whole writes to standard output and standard error. Every line of the program goes out
// through one write of its complete text under a per-stream lock, so lines written by
// concurrent tasks never interleave, and nothing is buffered that a fatal end could lose.
#pragma once

#include <functional>
#include <string_view>

namespace tarnwick::platform::term {

// Writes text to standard output as one unit.
void Out(std::string_view text);
// Writes text to standard error as one unit.
void Err(std::string_view text);

// Called around every write to standard error (and, if asked, standard output), under the
// standard error lock: `before` clears
// whatever transient line is on the terminal, `after` draws it again. Empty hooks are skipped.
struct StderrHooks {
  std::function<void()> before;
  std::function<void()> after;
  // Also call them around writes to standard output (when both go to one terminal).
  bool around_stdout = false;
};
// Installs (or, with empty hooks, removes) the hooks.
void SetStderrHooks(StderrHooks hooks);
// Writes raw terminal text to standard error under the same lock, without calling the hooks.
void ErrRaw(std::string_view text);
// For a fatal end: clears the transient line for good (its hooks are removed and later raw
// writes are dropped), so the last message is not followed by a stale status.
void EndTransientLine();

}  // namespace tarnwick::platform::term
