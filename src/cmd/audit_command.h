// "tarnwick audit verify PATH [--head HEX]": checks an audit log's chain (see op/audit_log.h).
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cmd {

// The help of the audit command.
std::string auditHelpText();

// Runs the audit command on the arguments after "audit"; returns the exit status: 0 when the log
// verifies ("ok: N records" on standard output), 1 when it does not or the arguments are wrong
// (the reason on standard error).
int runAuditCommand(const std::vector<std::string>& args);

}  // namespace tarnwick::cmd
