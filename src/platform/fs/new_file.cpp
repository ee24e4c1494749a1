#include "platform/fs/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cerrno>
#include <utility>

#include "platform/fs/temporaries.h"

namespace tarnwick::platform::fs {
namespace {

// Enough for any realistic clash (the same use case answered many times within one second);
// past it something else is wrong with the folder.
constexpr int kMaxNameTries = 1000;

std::string Candidate(const std::string& folder, const std::string& stem, const std::string& ext, int n) {
  return folder + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
}

// Gives `from` the name `to` unless `to` exists. A hard link does that atomically; on a file
// system without hard links, a rename after a check (a clash in between is then possible, but
// the file is still whole).
int PlaceWithoutReplacing(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV) return errno;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

// Writes everything and closes the descriptor; 0 or the errno of the failing call.
int WriteAll(int fd, std::string_view bytes) {
  int err = 0;
  while (!bytes.empty() && err == 0) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) bytes.remove_prefix(static_cast<size_t>(n));
    else if (errno != EINTR) err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

struct Temporary {
  std::string path;
  int fd = -1;
};

// Opens a new hidden file in `folder` for writing; errors name `shown`.
Result<Temporary> OpenTemporary(const std::string& folder, const std::string& shown) {
  static std::atomic<unsigned long> counter{0};
  Temporary t;
  for (int tries = 0; t.fd < 0 && tries < kMaxNameTries; ++tries) {
    // Short, whatever the stem, so the temporary name is never the one too long for the folder.
    t.path = folder + "/" + TemporaryName(::getpid(), counter.fetch_add(1));
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (t.fd < 0 && errno != EEXIST) return std::unexpected(PathError("open", shown, errno));
  }
  if (t.fd < 0) return std::unexpected(PathError("open", shown, EEXIST));
  return t;
}

// Writes `content` to a new hidden file in `folder` and returns its path; errors name `shown`.
Result<std::string> WriteTemporary(const std::string& folder, const std::string& shown, std::string_view content) {
  auto temp = OpenTemporary(folder, shown);
  if (!temp) return std::unexpected(temp.error());
  if (int err = WriteAll(temp->fd, content); err != 0) {
    ::unlink(temp->path.c_str());
    return std::unexpected(PathError("write", shown, err));
  }
  return temp->path;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

Error ReplaceFile(const std::string& path, std::string_view content) {
  auto pending = PendingReplacement::Create(path);
  if (!pending) return pending.error();
  return pending->Commit(content);
}

Result<PendingReplacement> PendingReplacement::Create(const std::string& path) {
  // A folder at the path would only refuse the rename at the end; "dir/" names one too.
  struct stat info {};
  if (path.empty() || path.back() == '/' || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
    return std::unexpected(PathError("open", path, EISDIR));
  auto temp = OpenTemporary(FolderOf(path), path);
  if (!temp) return std::unexpected(temp.error());
  return PendingReplacement(path, std::move(temp->path), temp->fd);
}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})), fd_(std::exchange(other.fd_, -1)) {}

PendingReplacement::~PendingReplacement() { Discard(); }

void PendingReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Error PendingReplacement::Commit(std::string_view content) {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  int err = WriteAll(std::exchange(fd_, -1), content);
  if (err != 0) {
    Discard();
    return PathError("write", path_, err);
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    err = errno;
    Discard();
    return PathError("rename", path_, err);
  }
  temp_.clear();
  return nullptr;
}

namespace {

// The unnamed way: a file with no name until it is linked into place (O_TMPFILE), so a process
// ended while writing it (a fatal end elsewhere, a kill) leaves nothing behind. Null when the
// file system or the machine does not offer it (no O_TMPFILE, no /proc to link from): the
// caller then takes the named temporary.
std::optional<Result<std::string>> WriteNewFileUnnamed(const std::string& folder, const std::string& stem,
                                                       const std::string& ext, std::string_view content) {
  const std::string shown = Candidate(folder, stem, ext, 1);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return Result<std::string>(std::unexpected(PathError("open", shown, errno)));
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int err = 0;
  for (std::string_view rest = content; !rest.empty() && err == 0;) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n >= 0) rest.remove_prefix(static_cast<size_t>(n));
    else if (errno != EINTR) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return Result<std::string>(std::unexpected(PathError("write", shown, err)));
  }
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string path = Candidate(folder, stem, ext, n);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      err = ::close(fd) == 0 ? 0 : errno;
      if (err != 0) return Result<std::string>(std::unexpected(PathError("write", path, err)));
      return Result<std::string>(path);
    }
    if (errno == EEXIST) continue;
    err = errno;
    ::close(fd);
    if (n == 1 && err == ENOENT) return std::nullopt;  // no /proc: nothing was placed yet
    return Result<std::string>(std::unexpected(PathError("rename", path, err)));
  }
  ::close(fd);
  return Result<std::string>(std::unexpected(PathError("open", shown, EEXIST)));
}

}  // namespace

Result<std::string> WriteNewFile(const std::string& folder, const std::string& stem, const std::string& ext,
                                 std::string_view content) {
  if (auto unnamed = WriteNewFileUnnamed(folder, stem, ext, content)) return std::move(*unnamed);
  const std::string shown = Candidate(folder, stem, ext, 1);
  auto written = WriteTemporary(folder, shown, content);
  if (!written) return std::unexpected(written.error());
  const std::string& temp = *written;
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string path = Candidate(folder, stem, ext, n);
    int rc = PlaceWithoutReplacing(temp, path);
    if (rc == 0) return path;
    if (rc != EEXIST) {
      ::unlink(temp.c_str());
      return std::unexpected(PathError("rename", path, rc));
    }
  }
  ::unlink(temp.c_str());
  return std::unexpected(PathError("open", shown, EEXIST));
}

Result<File> CreateNewFile(const std::string& folder, const std::string& stem, const std::string& ext) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string path = Candidate(folder, stem, ext, n);
    // O_EXCL: the name is ours only if this call created it, whoever else tries it now.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return File(fd, path);
    if (errno != EEXIST) return std::unexpected(PathError("open", path, errno));
  }
  return std::unexpected(PathError("open", Candidate(folder, stem, ext, 1), EEXIST));
}

}  // namespace tarnwick::platform::fs
