#include "core/token_cache.h"

#include "core/clock.h"

namespace tarnwick::core {

bool RefreshSchedule::needsRefresh() {
  const int64_t now = GetCurrentTime();
  int64_t due = next.load();
  // Whoever swaps in the next chance first starts the refresh; a loser reloads `due` and
  // finds it moved past now.
  while (due >= 0 && due < now) {
    if (next.compare_exchange_weak(due, AddSeconds(now, 60))) return true;
  }
  return false;
}

}  // namespace tarnwick::core
