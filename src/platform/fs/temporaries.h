// The hidden temporary files this tool writes before a file takes its name
// (".tarnwick-<pid>-<n>.tmp", beside the file), and the clearing of those left behind: a run
// killed, or ended by a fatal error, before it renamed or removed its temporary leaves it there,
// as large as what it was writing, and nothing else would ever take it away.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::fs {

// The name of the `n`th temporary file of process `pid`: ".tarnwick-<pid>-<n>.tmp".
std::string TemporaryName(long pid, unsigned long n);

// The process id in a name of exactly that form (digits, nothing else, between the parts), or
// none for any other name: a file of anyone else's is never taken for one of ours.
std::optional<long> TemporaryOwner(std::string_view name);

// Removes from `folder` (not its subfolders) the temporary files of processes that no longer
// run, and returns their paths ("folder/.tarnwick-123-0.tmp"), sorted. Only regular files are
// removed, never a symbolic link of that name (nor what it points at) or a folder; a file whose
// process still runs, or may (its id not to be asked about), is left, and so is one that
// cannot be removed. An error only when the folder cannot be read.
Result<std::vector<std::string>> RemoveStaleTemporaries(const std::string& folder);

}  // namespace tarnwick::platform::fs
