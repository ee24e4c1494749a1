// The summary file (--summary-file): one JSON document written when the run ends, however it
// ends (completed, interrupted, failed, or a fatal end anywhere in the process), with the
// version, the times, the options without any secret, the exit status and each account's
// outcome (accounts still running at an abrupt end as far as they got). The run's end (RunEnd)
// writes it under a temporary name and renames it, so a reader never sees half of it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/run_options.h"
#include "op/run_summary.h"

namespace tarnwick::cmd {

// The document for a run that started at `started` and ended at `ended` with `status`;
// `auditHead`, when not empty, is the hash of the audit log's last record of the run; `error`,
// when not empty, the text of the fatal line that ended it.
std::string summaryDocument(const RunOptions& options, const std::vector<op::AccountSummary>& accounts,
                            std::time_t started, std::time_t ended, int status, const std::string& auditHead = {},
                            std::string_view error = {});

}  // namespace tarnwick::cmd
