#include "cmd/run_finish.h"

#include <ctime>
#include <string>

#include "cmd/run_plan.h"
#include "op/audit_log.h"
#include "op/plan/plan_writer.h"
#include "op/registry/run_store.h"
#include "platform/encoding/sha256.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/interrupt.h"

namespace tarnwick::cmd {

namespace stdlog = platform::stdlog;

namespace {

// The plan of a dry run with --plan-out; false when the run failed for want of it.
bool WritePlan(const RunOptions& o, PreparedRun& run) {
  // An interrupted dry run did not see every use case: its plan would leave some out unseen.
  if (platform::term::Interrupted()) {
    stdlog::Print("plan not written: the run was interrupted");
    return true;
  }
  if (std::string gap = planGap(run.summary->Accounts()); !gap.empty()) {
    // A plan lacking an account would pass for a review of it; the run asked for a plan and got
    // none, so it failed. Its temporary file goes first.
    run.planFile.reset();
    stdlog::Print("plan not written: " + gap + "; a plan must cover every account" +
                  (o.filePath.empty() ? "" : " of the file"));
    return false;
  }
  std::string document =
      op::plan::PlanDocument(newPlan(o, *run.planScope, run.planBuilder->Accounts(), std::time(nullptr)));
  if (platform::Error werr = run.planFile->Commit(document)) stdlog::Fatal("plan not written: " + werr->Error());
  stdlog::Print("plan written: " + o.planOut + " (sha256:" + platform::encoding::Sha256Hex(document) + ")");
  return true;
}

}  // namespace

int finishRun(const RunOptions& o, PreparedRun& run, const op::MigrationOptions& migration,
              const platform::Error& err) {
  // Fail closed: once the audit log could take no more records no migrate call started, and a
  // run whose evidence is incomplete has failed, whatever else it came to.
  if (migration.audit) {
    if (platform::Error failed = migration.audit->Failure()) {
      stdlog::Print("Error: the audit log can take no more records (" + failed->Error() +
                    "): no migrate call started after that; the calls then in flight finished and are in the "
                    "state files");
      return 1;
    }
  }
  // The same for the registry: a run that lost it may have lost its accounts' holds too. The
  // outcome rows still on their way are waited for first.
  if (migration.store) {
    (void)migration.store->Flush();
    if (platform::Error failed = migration.store->Failure()) {
      stdlog::Print("Error: " + failed->Error() +
                    ": no migrate call started after that; the calls then in flight finished and are in the state "
                    "files and the audit log");
      return 1;
    }
  }
  if (err && !platform::term::Interrupted()) stdlog::Fatal(err->Error());
  if (run.planFile && !WritePlan(o, run)) return 1;
  if (o.detailedExitCode) {
    for (const auto& account : run.summary->Accounts())
      if (op::LeftToDo(account, o.dryRun)) return kExitLeftToDo;
  }
  return 0;
}

}  // namespace tarnwick::cmd
