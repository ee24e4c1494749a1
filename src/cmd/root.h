// The tarnwick command: its flags, their constraints, and Execute, which the process entry
// calls with the arguments.
#pragma once

#include <string>
#include <vector>

#include "platform/flags/flags.h"

namespace tarnwick::cmd {

// The example server URL shown in the help.
inline constexpr const char* kExampleServerURL = "https://vellix.example.com:443";

// Builds the root command with every flag and constraint; `run` is its run action
// (the run driver unless a test supplies its own).
platform::flags::Command rootCmd(platform::flags::Command::RunAction run);

// Runs the parser on the process arguments (without the program name) against the root
// command and returns the exit status: 1 on a command-line error (a summary file that cannot
// be written included) or when the summary file could not be written at the end, 128 plus the
// signal's number after an interrupt (130, 143), else 0. "completion SHELL" prints a completion
// script instead; neither the run action nor the required flags apply to it.
int Execute(const std::vector<std::string>& args);

// Takes SIGINT and SIGTERM for a graceful stop: the first one logs what happens next and
// stops new work, a second one ends the process at once. Call before any thread starts.
void installInterruptHandling();

// The environment variables a secret flag falls back to when it is not given.
inline constexpr const char* kApiKeyVariable = "TARNWICK_API_KEY";
inline constexpr const char* kPasswordVariable = "TARNWICK_PASSWORD";
inline constexpr const char* kClientSecretVariable = "TARNWICK_CLIENT_SECRET";

}  // namespace tarnwick::cmd
