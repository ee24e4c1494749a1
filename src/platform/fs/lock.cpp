#include "platform/fs/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/fs/fs.h"

namespace tarnwick::platform::fs {

namespace {

// The process id the holder wrote, or 0: an empty file (the holder is between taking the lock
// and writing) or anything that is not a positive number.
long ReadHolderPid(int fd) {
  char text[32];
  ssize_t n;
  do {
    n = ::pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  std::string_view digits(text, static_cast<size_t>(n));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
  return pid;
}

}  // namespace

HeldLock::~HeldLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of this opening releases the lock
}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::expected<HeldLock, LockRefused> TryLockExclusive(const std::string& path) {
  // Read and write, so that the lock also holds where flock is carried out as a record lock
  // (network file systems), which needs a file open for writing.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(LockRefused{PathError("open", path, errno), 0});
  HeldLock lock(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(LockRefused{nullptr, ReadHolderPid(fd)});
    return std::unexpected(LockRefused{PathError("lock", path, errno), 0});
  }
  // Emptied first, so that a reader sees either nothing or this process's id, never the id
  // of an earlier holder that was killed. The file is never removed: removing it would let a
  // second process lock a new file of the same name while a third still holds the old one.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return lock;
}

}  // namespace tarnwick::platform::fs
