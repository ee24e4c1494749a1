// What a run asks of the migration scopes and the engine, read once from the flags and
// passed as one value: named fields, so no two settings can trade places unnoticed.
#pragma once

#include <cstdint>
#include <memory>

namespace tarnwick::op {

class RunSummary;

struct MigrationOptions {
  bool dryRun = true;           // classify and report only; no migrate call is made
  bool skipValidation = false;  // skip the check of the account's credentials before listing
  int64_t threadCount = 20;     // use cases handled at once
  // When set, every account's outcome is added to it (for the summary file).
  std::shared_ptr<RunSummary> summary;
};

}  // namespace tarnwick::op
