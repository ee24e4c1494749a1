// Reads a text file line by line with a bound on the line length, so that a file without line
// breaks (or a device that never ends a line) cannot make the reader hold unbounded memory.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace tarnwick::platform::fs {

class LineReader {
 public:
  // Opens `path` for reading; lines may be at most `max_line` bytes, line break included.
  static Result<LineReader> Open(const std::string& path, size_t max_line);
  // Reads from an open descriptor, which the reader then owns; `path` names it in errors.
  LineReader(int fd, std::string path, size_t max_line);
  ~LineReader();
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its "\n" (the last line of a file needs none; a "\r" before the
  // "\n" is kept), or nullopt at the end. A line longer than the bound ("line too long") or a
  // read failure is an error, and line_number() is then the number of that line.
  Result<std::optional<std::string>> Next();
  // The number of the line last returned or refused, counting from 1.
  size_t line_number() const { return line_; }

 private:
  int fd_ = -1;
  std::string path_;
  size_t max_line_;
  std::string pending_;  // bytes read but not yet returned, from `start_` on
  size_t start_ = 0;
  size_t line_ = 0;
  bool at_end_ = false;
};

}  // namespace tarnwick::platform::fs
