#include "cmd/run_audit.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cmd/version.h"
#include "cmd/summary_file.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::cmd {

namespace {

#ifdef TARNWICK_NO_NSS
// The static release has no name service modules to load (they must match the C library they
// were built with, which the machine it runs on need not have), so it reads the session's
// login uid and /etc/passwd itself.
std::string PasswdName(uid_t uid) {
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {  // name:password:uid:...
    auto first = line.find(':');
    auto second = first == std::string::npos ? first : line.find(':', first + 1);
    auto third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (line.substr(second + 1, third - second - 1) == std::to_string(uid)) return line.substr(0, first);
  }
  return "";
}

std::string OperatorLogin() {
  std::ifstream in("/proc/self/loginuid");
  unsigned long login = 0;
  if (in >> login && login != static_cast<uid_t>(-1)) {
    if (std::string name = PasswdName(static_cast<uid_t>(login)); !name.empty()) return name;
  }
  if (std::string name = PasswdName(geteuid()); !name.empty()) return name;
  return std::to_string(geteuid());
}
#else
// Who runs the tool: the login of the session, else the name of the effective user.
std::string OperatorLogin() {
  char name[256];
  if (getlogin_r(name, sizeof name) == 0) return name;
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return std::to_string(geteuid());
}
#endif

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

platform::Result<std::shared_ptr<op::AuditLog>> openRunAudit(const std::string& path, const RunOptions& options,
                                                              std::shared_ptr<op::AuditMirror> mirror, std::string runId) {
  if (runId.empty()) runId = op::NewAuditRunId();
  const bool mirrored = mirror != nullptr;
  auto log = op::AuditLog::Open(path, {runId, static_cast<int64_t>(getpid())}, std::move(mirror));
  if (!log) return std::unexpected(log.error());
  platform::Error err = (*log)->Append("run_start", [&](platform::json::Writer& w) {
    w.Key("time"); w.String(op::AuditTimeNow());
    w.Key("operator"); w.String(OperatorLogin());
    w.Key("host"); w.String(HostName());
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
