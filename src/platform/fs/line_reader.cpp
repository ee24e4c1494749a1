#include "platform/fs/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs/fs.h"

namespace tarnwick::platform::fs {
namespace {

constexpr size_t kReadChunk = 65536;

}  // namespace

Result<LineReader> LineReader::Open(const std::string& path, size_t max_line) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PathError("open", path, errno));
  return Result<LineReader>(std::in_place, fd, path, max_line);
}

LineReader::LineReader(int fd, std::string path, size_t max_line)
    : fd_(fd), path_(std::move(path)), max_line_(max_line) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      max_line_(other.max_line_),
      pending_(std::move(other.pending_)),
      start_(other.start_),
      line_(other.line_),
      at_end_(other.at_end_) {}

Result<std::optional<std::string>> LineReader::Next() {
  for (;;) {
    size_t nl = pending_.find('\n', start_);
    if (nl != std::string::npos) {
      ++line_;
      if (nl - start_ + 1 > max_line_) return std::unexpected(NewError("line too long"));
      std::string line = pending_.substr(start_, nl - start_);
      start_ = nl + 1;
      return line;
    }
    pending_.erase(0, start_);
    start_ = 0;
    if (pending_.size() > max_line_) {
      ++line_;
      return std::unexpected(NewError("line too long"));
    }
    if (at_end_) {
      if (pending_.empty()) return std::optional<std::string>();
      ++line_;
      return std::optional<std::string>(std::exchange(pending_, {}));
    }
    size_t had = pending_.size();
    pending_.resize(had + kReadChunk);
    ssize_t n = ::read(fd_, pending_.data() + had, kReadChunk);
    int err = errno;
    pending_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      if (err == EINTR) continue;
      ++line_;
      return std::unexpected(PathError("read", path_, err));
    }
    if (n == 0) at_end_ = true;
  }
}

}  // namespace tarnwick::platform::fs
