// New files, never an existing one appended to or replaced: a taken name gives way to the next
// free one ("-2", "-3", ... before the extension). WriteNewFile makes files that appear whole or
// not at all: the content is written to a hidden temporary file in the same folder, which then
// takes the file's name in one step, so a process killed half-way leaves no half-written file
// under the real name (at most a hidden ".tarnwick-*.tmp" beside it). CreateNewFile makes a file
// that is written as it goes.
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

}  // namespace tarnwick::platform::fs
