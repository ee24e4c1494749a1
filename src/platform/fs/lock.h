// An exclusive lock on a file, as the kernel keeps it (flock): held while this process keeps
// the file open, dropped by the kernel when the process ends in any way, so a run that was
// killed never leaves a lock behind. Its holder writes its process id into the file, so that
// whoever is refused can say who holds it.
#pragma once

#include <expected>
#include <string>

#include "platform/error.h"

namespace tarnwick::platform::fs {

// A lock this process holds; released when it goes away.
class HeldLock {
 public:
  HeldLock() = default;
  explicit HeldLock(int fd) : fd_(fd) {}
  ~HeldLock();
  HeldLock(HeldLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Why a lock was not taken: another holds it (`error` null; `holderPid` its process id, 0 when
// it cannot be told, e.g. the holder has not written it yet), or the file could not be opened.
struct LockRefused {
  Error error;
  long holderPid = 0;
};

// Creates `path` if need be (mode 0644) and takes its exclusive lock without waiting. The lock
// belongs to this opening of the file: a second call, even from the same process, is refused
// while the first one's lock is held.
std::expected<HeldLock, LockRefused> TryLockExclusive(const std::string& path);

}  // namespace tarnwick::platform::fs
