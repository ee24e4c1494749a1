#include "cmd/run_audit.h"

#include <unistd.h>

#include <string>

#include "cmd/version.h"
#include "cmd/summary_file.h"
#include "platform/identity/identity.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::cmd {

platform::Result<std::shared_ptr<op::AuditLog>> openRunAudit(const std::string& path, const RunOptions& options,
                                                              std::shared_ptr<op::AuditMirror> mirror, std::string runId) {
  if (runId.empty()) runId = op::NewAuditRunId();
  const bool mirrored = mirror != nullptr;
  auto log = op::AuditLog::Open(path, {runId, static_cast<int64_t>(getpid())}, std::move(mirror));
  if (!log) return std::unexpected(log.error());
  platform::Error err = (*log)->Append("run_start", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(op::AuditTimeNow());
    w.Key("operator"); w.String(platform::identity::OperatorLogin());
    w.Key("host"); w.String(platform::identity::HostName());
    w.Key("version"); w.String(kVersion);
    // The reviewed plan this run applies: the log shows which review the calls below answer to.
    if (!options.plan.empty() && !options.planSha256.empty()) {
      w.Key("plan_sha256"); w.String("sha256:" + options.planSha256);
    }
    w.Key("options");
    writeRunOptions(w, options);
  });
  if (err) return std::unexpected(err);
  // Whoever reads a shared log later finds this run's records by its id.
  if (!path.empty()) platform::stdlog::Print("audit log: run " + runId + ", start record sha256:" + (*log)->Head());
  if (mirrored)
    platform::stdlog::Print("registry audit: run " + runId + ", start record sha256:" + (*log)->MirrorHead());
  return log;
}

std::string endRunAudit(op::AuditLog& log, int status, std::string_view error) {
  // A log that failed gets no end record and presents no head: it lacks records of this run.
  if (log.Failure()) {
    log.Close();
    return "";
  }
  platform::Error err = log.Append("run_end", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(op::AuditTimeNow());
    w.Key("exit_status"); w.Int(status);
    if (!error.empty()) {
      w.Key("error"); w.String(error);
    }
  });
  // Records of calls still finishing (after a second interrupt) would come after the end: none is
  // appended any more, so the head is the run's last record.
  log.Close();
  if (err) platform::stdlog::Print("Error writing the audit log: " + err->Error());
  std::string head = log.Head();
  if (!head.empty()) platform::stdlog::Print("audit log head: sha256:" + head);
  if (std::string mirrored = log.MirrorHead(); !mirrored.empty())
    platform::stdlog::Print("registry audit head: sha256:" + mirrored);
  return head;
}

}  // namespace tarnwick::cmd
