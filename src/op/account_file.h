// The account file: one account per line, the id being the line's last 32 characters when they
// are ASCII letters or digits (a "\r" before the line break is not part of it); a line without
// such an id is passed over. One reader, for the run that migrates the file's accounts and for
// the plan that records them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs/line_reader.h"

namespace tarnwick::op {

// Longest line of an account file, in bytes (line break included).
inline constexpr size_t kMaxAccountLine = 65536;

class AccountFileReader {
 public:
  // Opens the file; the error is the reader's ("open FILE: no such file or directory").
  static platform::Result<AccountFileReader> Open(const std::string& path);
  // The next line's account id, or nullopt at the end. A line longer than kMaxAccountLine or a
  // read failure is the line reader's error; line_number() then names the line.
  platform::Result<std::optional<std::string>> NextAccount();
  size_t line_number() const { return reader_.line_number(); }

 private:
  explicit AccountFileReader(platform::fs::LineReader reader) : reader_(std::move(reader)) {}
  platform::fs::LineReader reader_;
};

// Every account id of the file, in file order.
platform::Result<std::vector<std::string>> ReadAccountIds(const std::string& path);

}  // namespace tarnwick::op
