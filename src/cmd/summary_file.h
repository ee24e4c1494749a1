// The summary file (--summary-file): one JSON document written when the run ends, however it
// ends (completed, interrupted, failed, or a fatal end anywhere in the process), with the
// version, the times, the options without any secret, the exit status and each account's
// outcome (accounts still running at an abrupt end as far as they got). Written under a
// temporary name and renamed, so a reader never sees half of it.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/run.h"
#include "op/run_summary.h"
#include "platform/error.h"
#include "platform/json/write.h"

namespace tarnwick::cmd {

// The document for a run that started at `started` and ended at `ended` with `status`;
// `auditHead`, when not empty, is the hash of the audit log's last record of the run; `error`,
// when not empty, the text of the fatal line that ended it.
std::string summaryDocument(const RunOptions& options, const std::vector<op::AccountSummary>& accounts,
                            std::time_t started, std::time_t ended, int status, const std::string& auditHead = {},
                            std::string_view error = {});

// Every option but the secrets (API key, password, client secret), as one JSON object; the
// server URL shows no password either.
void writeRunOptions(platform::json::Writer& w, const RunOptions& options);

// From now on, the run's end writes the document to `path`: the driver's return (through
// writeSummaryFile), a fatal end (with status 1) or a second interrupt, whichever comes first.
// The temporary file that is renamed into place then is made now, beside the path, so a path
// that cannot be written is refused here, before any request: the error names it.
platform::Error armSummaryFile(const std::string& path, const RunOptions& options,
                               std::shared_ptr<op::RunSummary> summary);
// Writes the audit log's end record (when --audit-log is given), then the document with the
// final status, once, and returns the status the process ends
// with: `status`, or 1 instead of 0 (or kExitLeftToDo) when the document could not be written (its line names
// the path). Nothing is written when none was armed. Safe from any thread; a second caller
// waits for the first one's document to be in place.
// `fatalError`: the fatal line's text when a fatal end calls it, which the document and the
// audit log's end record carry.
int writeSummaryFile(int status, std::string_view fatalError = {});

}  // namespace tarnwick::cmd
