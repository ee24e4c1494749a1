/*
 * Supplies the current time and overflow-checked second arithmetic; a process-wide flag and value
 * divert the time while a FakeClock lives.
 */
#include "core/clock.h"

#include <atomic>
#include <ctime>

namespace tarnwick::core {
namespace {

std::atomic<bool> faked{false};
std::atomic<int64_t> fake_now{0};

}  // namespace

int64_t GetCurrentTime() {
  if (faked.load(std::memory_order_acquire)) return fake_now.load(std::memory_order_acquire);
  return static_cast<int64_t>(std::time(nullptr));
}

int64_t AddSeconds(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // The sign of b tells which end was passed: INT64_MAX + 1 stays INT64_MAX.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

std::optional<int64_t> SubtractSeconds(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

FakeClock::FakeClock(int64_t now) {
  // Stored before the flag, so a reader that sees the flag set also sees this time.
  fake_now.store(now, std::memory_order_release);
  faked.store(true, std::memory_order_release);
}

FakeClock::~FakeClock() { faked.store(false, std::memory_order_release); }

void FakeClock::Set(int64_t now) { fake_now.store(now, std::memory_order_release); }

}  // namespace tarnwick::core
