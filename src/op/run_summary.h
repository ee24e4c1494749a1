// What each account of a run came to, gathered while the run goes on, for the summary file:
// the counts of the SUMMARY line and every use case that failed or was partially migrated,
// with the service's message.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "op/report_files.h"

namespace tarnwick::op {

struct UsecaseProblem {
  std::string usecaseId;
  std::string inventoryId;
  std::string name;
  bool partial = false;  // partially migrated; else failed
  std::string message;   // the service's message, as far as it gave one
};

struct AccountSummary {
  std::string accountId;
  int64_t listed = 0;        // use cases in the listing, repeats included
  int64_t toMigrate = 0;
  int64_t migrated = 0;
  int64_t partiallyMigrated = 0;
  int64_t failed = 0;        // partially migrated ones not included
  int64_t skippedMasterCopy = 0;
  int64_t notStarted = 0;    // left by an interrupt
  std::string stateFile;     // empty when the account ended before its state file
  std::string error;         // why the account ended early, if it did
  bool interruptedBeforeListing = false;  // an interrupt came while its listing arrived
  std::vector<UsecaseProblem> problems;
};

// The counts of one engine run. `distinct` is the number of use cases after repeats were
// dropped; those without a result were not started.
AccountSummary SummarizeAccount(const std::string& accountId, size_t listed, size_t distinct,
                                const std::vector<UsecaseMigrationResult>& results, const std::string& stateFile);

// Shared by every account of a run; safe to add to from any thread.
class RunSummary {
 public:
  void Add(AccountSummary account);
  std::vector<AccountSummary> Accounts() const;  // in the order they were added

 private:
  mutable std::mutex mu_;
  std::vector<AccountSummary> accounts_;
};

}  // namespace tarnwick::op
