// What each account of a run came to, gathered while the run goes on, for the summary file:
// the counts of the SUMMARY line and every use case that failed or was partially migrated,
// with the service's message. An account is in it from its start, its counts growing as its
// use cases finish, so a run that ends without waiting for its accounts (a fatal error, a
// second interrupt) still shows each one as far as it got.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// A use case a run applying a plan did not migrate, or a plan entry it no longer found listed.
struct PlanExclusion {
  std::string usecaseId;
  std::string inventoryId;
  std::string name;
  std::string reason;  // "changed since the plan", "not in the plan", "no longer listed"
};

struct AccountSummary {
  std::string accountId;
  int64_t listed = 0;        // use cases in the listing, repeats included
  int64_t toMigrate = 0;
  int64_t modelsToMigrate = 0;  // the models of those (the SUMMARY line's, not the summary file's)
  int64_t migrated = 0;
  int64_t partiallyMigrated = 0;
  int64_t failed = 0;        // partially migrated ones not included
  int64_t skippedMasterCopy = 0;
  int64_t notStarted = 0;    // left by an interrupt, or not reached when the run ended
  std::string stateFile;     // empty when the account ended before its state file
  std::string error;         // why the account ended early, if it did
  bool interruptedBeforeListing = false;  // an interrupt came while its listing arrived
  std::vector<UsecaseProblem> problems;
  // With --plan: the use cases not migrated because of it, and its entries no longer listed.
  int64_t notMigratedByPlan = 0;
  std::vector<PlanExclusion> planExcluded;
  std::vector<PlanExclusion> planNotListed;
};

// The error of an account that was still running when the run ended without waiting for it.
inline constexpr const char* kAccountCutShort = "the run ended before this account finished";

// Adds one finished use case to an account's counts: the one way a result is counted, while
// the account runs as at its end. The SUMMARY line, the audit log's account end and the summary
// file are all rendered from these counts.
void CountResult(AccountSummary& account, const UsecaseMigrationResult& result);
// The use cases an account's counts have counted so far.
int64_t Finished(const AccountSummary& account);

// Whether an account left something to do: it ended early (its error) or left use cases
// unstarted; in a dry run, a use case is to migrate; in a real run, one failed or was
// partially migrated; in either, one was not migrated because of the plan.
bool LeftToDo(const AccountSummary& account, bool dryRun);

class AccountRecord;

// Shared by every account of a run; safe to use from any thread.
class RunSummary {
 public:
  // Every account that has started, in the order they started, with what it came to so far.
  // One still running gets kAccountCutShort as its error; but when `fatalError` is given (a
  // fatal end on the calling thread), the account this thread works for gets that instead.
  // One consistent snapshot, taken under the summary's lock alone.
  std::vector<AccountSummary> Accounts(std::string_view fatalError = {}) const;

 private:
  friend class AccountRecord;
  struct Entry {
    AccountSummary account;
    bool ended = false;
  };
  // A new entry for an account that starts now; its index.
  size_t Begin(const std::string& accountId);

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_
};

// One account's entry in a run summary, from the account's start (made) to its end (gone);
// without a summary it keeps its entry to itself (its counts still serve the account's own
// SUMMARY line and audit records). The thread that makes it works for the account while
// it lives, and so does a thread holding an OnThisThread for it: a fatal end on such a thread
// is this account's error. It is made and ends on one thread, as the account's scope does.
class AccountRecord {
 public:
  AccountRecord(std::shared_ptr<RunSummary> summary, const std::string& accountId);
  ~AccountRecord();
  AccountRecord(const AccountRecord&) = delete;
  AccountRecord& operator=(const AccountRecord&) = delete;

  // The listing is in: `listed` use cases, repeats included.
  void Listed(size_t listed);
  // The engine starts on `distinct` use cases, recording them in `stateFile`.
  void Started(size_t distinct, const std::string& stateFile);
  // One use case has finished (its row is written).
  void Count(const UsecaseMigrationResult& result);
  // The account ends early because of `error`.
  void Fail(const std::string& error);
  // An interrupt abandoned the account's listing: it ends with nothing started.
  void InterruptedBeforeListing();
  // The plan applied holds these use cases, which the listing no longer has.
  void PlanNotListed(std::vector<PlanExclusion> entries);
  // What the account has come to so far (empty without a summary).
  AccountSummary Snapshot() const;

  // While it lives, the calling thread works for `record` (null: for none), as an engine's
  // task threads do for their account.
  class OnThisThread {
   public:
    explicit OnThisThread(const AccountRecord* record);
    ~OnThisThread();
    OnThisThread(const OnThisThread&) = delete;
    OnThisThread& operator=(const OnThisThread&) = delete;

   private:
    const AccountRecord* previous_;
  };

 private:
  friend class RunSummary;
  template <class Change>
  void Update(Change change);

  std::shared_ptr<RunSummary> summary_;
  size_t index_ = 0;  // of its entry in summary_
  mutable std::mutex localMu_;  // guards local_
  RunSummary::Entry local_;     // the entry, when there is no summary
  OnThisThread working_;
};

}  // namespace tarnwick::op
