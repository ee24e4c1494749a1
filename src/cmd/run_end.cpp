#include "cmd/run_end.h"

#include "cmd/run_audit.h"
#include "cmd/summary_file.h"
#include "op/engine_audit.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/interrupt.h"

namespace tarnwick::cmd {

RunEnd::RunEnd() {
  // The hook runs on the thread that failed, while other accounts' threads may still run: the
  // document shows them as far as they got, and the failing one with the error that ended it.
  platform::stdlog::SetFatalHook([this](std::string_view message) { (void)Finish(1, message); });
  // Stopping at once still leaves the record of the run, with the accounts as far as they got.
  platform::term::SetSecondInterruptHook(
      [this](int signal) { (void)Finish(platform::term::ExitStatusFor(signal)); });
}

RunEnd::~RunEnd() {
  platform::stdlog::SetFatalHook(nullptr);
  platform::term::SetSecondInterruptHook(nullptr);
}

platform::Error RunEnd::ArmSummary(const std::string& path, const RunOptions& options,
                                   std::shared_ptr<op::RunSummary> summary) {
  auto file = platform::fs::PendingReplacement::Create(path);
  if (!file) return file.error();
  std::lock_guard lock(mu_);
  armed_.emplace(Armed{std::move(*file), options, std::move(summary), std::time(nullptr)});
  return nullptr;
}

platform::Error RunEnd::OpenAudit(const std::string& path, const RunOptions& options,
                                  std::shared_ptr<op::AuditMirror> mirror, std::string runId) {
  auto log = openRunAudit(path, options, std::move(mirror), std::move(runId));
  if (!log) return log.error();
  std::lock_guard lock(mu_);
  audit_ = std::move(*log);
  return nullptr;
}

std::shared_ptr<op::AuditLog> RunEnd::audit() const {
  std::lock_guard lock(mu_);
  return audit_;
}

int RunEnd::Finish(int status, std::string_view fatalError) {
  std::lock_guard lock(mu_);
  // The call that ended the run and its account's end, then the run's end record: the document
  // carries its hash. Once: a second end (a fatal end after an interrupt) finds no log.
  std::string auditHead;
  if (audit_) {
    if (!fatalError.empty()) op::auditFatalEnd(fatalError);
    auditHead = endRunAudit(*audit_, status, fatalError);
    audit_.reset();
  }
  if (!armed_) return status;
  std::string document = summaryDocument(armed_->options, armed_->summary->Accounts(fatalError), armed_->started,
                                         std::time(nullptr), status, auditHead, fatalError);
  platform::Error err = armed_->file.Commit(document);
  armed_.reset();
  if (!err) return status;
  platform::stdlog::Print("Error writing the summary file: " + err->Error());
  // A run whose record is lost has failed, whatever it would otherwise have ended with; an
  // interrupt's status still tells that it was stopped.
  return status == 0 || status == kExitLeftToDo ? 1 : status;
}

}  // namespace tarnwick::cmd
