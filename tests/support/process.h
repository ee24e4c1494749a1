// Runs a program as a child process and collects its exit status and both output streams.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                          // empty: the test's own
  std::map<std::string, std::string> env;   // set on top of the test's environment
  std::vector<std::string> unset_env;       // removed from the environment
  std::string input;                        // written to standard input, then closed
  // Called in the test's process once the child runs (to signal it, say).
  std::function<void(int pid)> on_start;
  // Standard output and error go to one pseudo-terminal (200 columns, TERM=xterm) instead of
  // pipes; everything it shows is returned in `err`.
  bool terminal = false;
};

// Runs argv[0] (a path) with the given arguments and waits for it to end.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Options for running the tool against the simulator: in `cwd`, with the simulator as the
// IAM token service, and with no proxy from the test's environment in the way.
ProcessOptions ToolOptions(const std::string& cwd, const std::string& sim_url);

// The tool the end-to-end tests run: build/tarnwick, or the binary that TARNWICK_TEST_TOOL
// names (the static release's: `TARNWICK_TEST_TOOL=$PWD/dist/.../tarnwick ctest -L e2e`).
std::string ToolUnderTest();

// Runs the tool under test with the given arguments.
ProcessResult RunTarnwick(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace tarnwick::testing
