// "tarnwick registry status [--account ID] [--json]": the fleet's state that runs with
// --registry keep, per account: done, left, failed, whether a run holds it now, and where.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cmd {

std::string registryHelpText();

// Runs the registry command on the arguments after "registry"; returns the exit status (0, or
// 1 with the reason on standard error).
int runRegistryCommand(const std::vector<std::string>& args);

}  // namespace tarnwick::cmd
