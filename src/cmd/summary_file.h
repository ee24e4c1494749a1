// The summary file (--summary-file): one JSON document written when the run ends, however it
// ends (completed, interrupted, failed, or a fatal end anywhere in the process), with the
// version, the times, the options without any secret, the exit status and each account's
// outcome. Written under a temporary name and renamed, so a reader never sees half of it.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "cmd/run.h"
#include "op/run_summary.h"

namespace tarnwick::cmd {

// The document for a run that started at `started` and ended at `ended` with `status`.
std::string summaryDocument(const RunOptions& options, const op::RunSummary& summary, std::time_t started,
                            std::time_t ended, int status);

// From now on, the run's end writes the document to `path`: the driver's return (through
// writeSummaryFile) or a fatal end (with status 1), whichever comes first.
void armSummaryFile(const std::string& path, const RunOptions& options, std::shared_ptr<op::RunSummary> summary);
// Writes the document with the final status, once; nothing when none was armed.
void writeSummaryFile(int status);

}  // namespace tarnwick::cmd
