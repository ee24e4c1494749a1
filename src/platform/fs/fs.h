// File-system calls the reports need, with errors worded "op path: reason" (for example
// "open reports/x.csv: permission denied"), as operators see them in the log.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::fs {

// "op path: reason" for an errno value.
Error PathError(const char* op, const std::string& path, int err);

enum class Existence { Exists, Missing, Unknown };
// Whether a path exists; Unknown when the status query failed for another reason.
Existence Stat(const std::string& path);

// Creates one directory (mode 0755 before the umask).
Error Mkdir(const std::string& path);
// Creates a directory and its missing parents; an existing directory is no error.
Error MkdirAll(const std::string& path);

// An open file descriptor, closed when the object goes away.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File();
  File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes all bytes with as few calls as the kernel allows; each call appends at the end.
  Error Write(std::string_view bytes);
  Error Close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The whole of a file's bytes; an error names the path ("open PATH: ...", "read PATH: ...").
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace tarnwick::platform::fs
