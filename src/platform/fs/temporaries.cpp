#include "platform/fs/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/fs/fs.h"

namespace tarnwick::platform::fs {
namespace {

constexpr std::string_view kPrefix = ".tarnwick-";
constexpr std::string_view kSuffix = ".tmp";

// The digits at the front of `text`, taken off it; none when there are none or too many to be
// an id (a pid_t is an int).
std::optional<long> TakeNumber(std::string_view& text) {
  size_t n = 0;
  long value = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    value = value * 10 + (text[n] - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

// Whether process `pid` surely no longer runs: the kernel knows no such process. A process of
// another user answers EPERM, and is as alive as ours.
bool Gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

std::string TemporaryName(long pid, unsigned long n) {
  return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(n) + std::string(kSuffix);
}

std::optional<long> TemporaryOwner(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  auto pid = TakeNumber(name);
  if (!pid || !name.starts_with('-')) return std::nullopt;
  name.remove_prefix(1);
  if (!TakeNumber(name) || !name.empty()) return std::nullopt;
  return pid;
}

Result<std::vector<std::string>> RemoveStaleTemporaries(const std::string& folder) {
  const std::string shown = folder.empty() ? "." : folder;
  int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PathError("open", shown, errno));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return std::unexpected(PathError("open", shown, err));
  }
  std::vector<std::string> removed;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    auto owner = TemporaryOwner(name);
    // The entry itself, never what a link points at; and by the folder's descriptor, so the
    // folder cannot be swapped for another between the look and the removal.
    struct stat info {};
    if (owner && Gone(*owner) && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && ::unlinkat(fd, name.c_str(), 0) == 0)
      removed.push_back(shown + (shown.ends_with('/') ? "" : "/") + name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);  // closes fd too
  // A listing that fails half-way still reports what went: those files are gone.
  if (err != 0 && removed.empty()) return std::unexpected(PathError("read", shown, err));
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace tarnwick::platform::fs
