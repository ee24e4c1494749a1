// Shell completion scripts made from the command's own flag table, so they never fall behind
// the flags: "tarnwick completion bash|zsh|fish".
#pragma once

#include <optional>
#include <string>

#include "platform/flags/flags.h"

namespace tarnwick::cmd {

// The shells a script can be printed for.
inline constexpr const char* kCompletionShells = "bash, zsh, fish";

// The script for `shell` ("bash", "zsh" or "fish"), or nothing for another shell. Flag names
// and shorthands complete everywhere; after --filepath/-f, --summary-file and --audit-log file names complete; "audit verify" completes
// with file names.
std::optional<std::string> completionScript(const platform::flags::Command& cmd,
                                            const std::string& shell);

}  // namespace tarnwick::cmd
