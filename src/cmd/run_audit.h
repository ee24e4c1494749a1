// The run's side of the audit log (--audit-log): its start record, the log handed to the
// engine, and its end record with the head that anchors the chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmd/run.h"
#include "op/audit_log.h"
#include "platform/error.h"

namespace tarnwick::cmd {

// Opens the log at `path` and appends the run's start record (time, operator, host, process id,
// version, the plan's SHA-256 when one is applied, the options without secrets). An error: the log cannot be opened or written.
platform::Error startRunAudit(const std::string& path, const RunOptions& options);
// The log opened by startRunAudit; null when none is.
std::shared_ptr<op::AuditLog> runAuditLog();
// Appends the run's end record with `status` (and `error`, the fatal line's text, when the run
// ended through one), once, logs "audit log head: sha256:<hex>" and returns the hex; empty when
// no log is open or it was already done. Safe from any thread.
std::string finishRunAudit(int status, std::string_view error = {});

}  // namespace tarnwick::cmd
