// The run's side of the audit log (--audit-log): its start record, and its end record with the
// head that anchors the chain. The log itself is held by the run's end (RunEnd).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmd/run_options.h"
#include "op/audit_log.h"
#include "platform/error.h"

namespace tarnwick::cmd {

// Opens the log at `path` with a new run id and appends the run's start record (time, operator,
// host, version, the plan's SHA-256 when one is applied, the options without secrets), then logs
// "audit log: run <id>, start record sha256:<hex>". With a mirror (the registry's trail) every
// record goes there too ("registry audit: ..." then); an empty `path` keeps them there alone. An
// error: the log cannot be opened or written.
platform::Result<std::shared_ptr<op::AuditLog>> openRunAudit(const std::string& path, const RunOptions& options,
                                                              std::shared_ptr<op::AuditMirror> mirror = nullptr,
                                                              std::string runId = {});

// Appends the run's end record with `status` (and `error`, the fatal line's text or the refusal,
// when the run ended through one), closes the log to later records, logs
// "audit log head: sha256:<hex>" and returns the hex; empty when the log failed (no record is
// appended to it then, and no head presented).
std::string endRunAudit(op::AuditLog& log, int status, std::string_view error = {});

}  // namespace tarnwick::cmd
