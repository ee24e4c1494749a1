// The end of a run, however it comes: the driver's return, a fatal end on any thread (the
// logger's fatal hook), a second interrupt (the signal thread). One object owns what must be
// written then, and the hooks that reach it: the audit log's end record, the run's last (with the
// record of the call that ended the run, when one did), and the summary file's document. The
// first end writes them; whoever comes second finds them written.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/run_options.h"
#include "op/audit_log.h"
#include "op/run_summary.h"
#include "platform/error.h"
#include "platform/fs/new_file.h"

namespace tarnwick::cmd {

class RunEnd {
 public:
  // Installs the fatal hook and the second-interrupt hook, which end the run through this object.
  RunEnd();
  // Takes the hooks back (waiting for one that runs).
  ~RunEnd();
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  // From now on the run's end writes the summary document to `path`. Its temporary file is made
  // now, beside the path, so a path that cannot take it is refused before any request.
  platform::Error ArmSummary(const std::string& path, const RunOptions& options,
                             std::shared_ptr<op::RunSummary> summary);
  // Opens the audit log and appends the run's start record; the end appends its end record.
  platform::Error OpenAudit(const std::string& path, const RunOptions& options,
                            std::shared_ptr<op::AuditMirror> mirror = nullptr, std::string runId = {});
  // The audit log opened (null when none is).
  std::shared_ptr<op::AuditLog> audit() const;

  // Writes the audit log's end record, then the summary document with `status`, once, and returns
  // the status the process ends with: `status`, or 1 instead of 0 (or kExitLeftToDo) when the
  // document could not be written. `fatalError`: the fatal line's text, when a fatal end (or a
  // refusal) ends the run. Safe from any thread; a second caller waits for the first.
  int Finish(int status, std::string_view fatalError = {});

 private:
  struct Armed {
    platform::fs::PendingReplacement file;
    RunOptions options;
    std::shared_ptr<op::RunSummary> summary;
    std::time_t started = 0;
  };
  // Held for the whole end, so that whoever comes second (the driver's return, a fatal end on
  // another thread, a second interrupt) finds the records in place and nothing left to do. Taken
  // under the logger's fatal lock (by the fatal hook) and never the other way round.
  mutable std::mutex mu_;
  std::optional<Armed> armed_;
  std::shared_ptr<op::AuditLog> audit_;
};

}  // namespace tarnwick::cmd
