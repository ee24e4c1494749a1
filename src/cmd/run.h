// The run driver: the run action of the root command, as four steps: refuse what cannot run
// (run_prepare), connect (run_connect), run the scope (run_dispatch), finish (run_finish).
#pragma once

#include <string>
#include <vector>

#include "cmd/run_end.h"
#include "platform/flags/flags.h"

namespace tarnwick::cmd {

// The run action: called once after all flag checks passed; `end` owns what the run's end
// writes. Returns 1 when the run is refused before any request ("Error: " on standard error) or
// failed without ending the process (an audit log that could take no more records, a plan that
// could not be whole), kExitLeftToDo when --detailed-exit-code is given and the run leaves
// something to do, else 0; every other failure ends the process through the fatal log line.
int runDriver(const platform::flags::Command& cmd, const std::vector<std::string>& positional, RunEnd& end);

}  // namespace tarnwick::cmd
