// New files, never an existing one appended to or replaced: a taken name gives way to the next
// free one ("-2", "-3", ... before the extension). WriteNewFile makes files that appear whole or
// not at all: the content is written to a file that has no name yet (O_TMPFILE) and is then
// linked under the file's name in one step, so a process killed half-way leaves nothing; where
// the file system cannot make such a file, to a hidden temporary file in the same folder that then
// takes the name (a kill then leaves at most a ".tarnwick-<pid>-<n>.tmp" beside it: temporaries.h
// names it and clears it away). CreateNewFile makes a file that is written as it goes.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs/fs.h"

namespace tarnwick::platform::fs {

// Writes `content` as folder/stem.ext (mode 0644), or, when that name is taken, as the first
// free one of folder/stem-2.ext, folder/stem-3.ext, ...; returns the path it took. Errors name
// the file as folder/stem.ext ("open reports/a/x.json: no such file or directory").
Result<std::string> WriteNewFile(const std::string& folder, const std::string& stem, const std::string& ext,
                                 std::string_view content);

// Creates folder/stem.ext (mode 0644) and opens it for appending, or, when that name is taken,
// the first free one of folder/stem-2.ext, folder/stem-3.ext, ...; the file's path() is the name
// it took. Each name is taken exclusively, so two processes creating at once never get one file.
// Errors name the file as WriteNewFile's do.
Result<File> CreateNewFile(const std::string& folder, const std::string& stem, const std::string& ext);

// Writes `content` as `path` (mode 0644), replacing what is there in one step: a reader sees
// the old file or the new one, never half of either.
Error ReplaceFile(const std::string& path, std::string_view content);

// The folder that holds `path`, where its temporary file is made: "." for a bare name.
std::string FolderOf(const std::string& path);

// A file that replaces `path` later, as ReplaceFile does, whose temporary file is made at
// once beside the path: a path that cannot be written (its folder missing or not writable, or
// the path itself a folder) is found before the work whose record it is to hold, not after.
class PendingReplacement {
 public:
  // Makes the temporary file; errors name the path ("open out/run.json: is a directory").
  static Result<PendingReplacement> Create(const std::string& path);
  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
  // A temporary file never committed is removed.
  ~PendingReplacement();

  // Writes `content` into the temporary file and gives it the path's name; once only. On an
  // error the temporary file is removed too, so nothing is left beside the path.
  Error Commit(std::string_view content);
  const std::string& path() const { return path_; }

 private:
  PendingReplacement(std::string path, std::string temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  void Discard();

  std::string path_;
  std::string temp_;  // empty once committed or discarded
  int fd_ = -1;
};

}  // namespace tarnwick::platform::fs
