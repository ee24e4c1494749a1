/*
 * Keeps the running counts of each account and hands out copies of them while worker threads are
 * still adding results. An AccountRecord adds its entry to the shared RunSummary when it is made,
 * or uses a private entry when it has none, and changes it through Update under the lock that
 * guards that entry. Each result goes through CountResult, so totals and problem lists move
 * together. A thread-local pointer ties a thread to its account, which lets Accounts put a fatal
 * error on the right entry.
 */
#include "op/run_summary.h"

namespace tarnwick::op {

namespace {

// The account the calling thread works for, if any. A fatal end runs its hook on the thread
// that failed, and this tells which account's call that was.
thread_local const AccountRecord* working_for = nullptr;

}  // namespace

void CountResult(AccountSummary& s, const UsecaseMigrationResult& r) {
  // Started sets this to the distinct use cases and each result takes one off: 5 started and 2
  // counted leave 3. The guard keeps it from going negative.
  if (s.notStarted > 0) --s.notStarted;
  const OutcomeKind kind = r.Kind();
  if (r.toMigrate) {
    ++s.toMigrate;
    s.modelsToMigrate += r.toMigrateCount;
  }
  switch (kind) {
    case OutcomeKind::MasterCopy:
      ++s.skippedMasterCopy;
      break;
    case OutcomeKind::NotMigratedByPlan:
      ++s.notMigratedByPlan;
      s.planExcluded.push_back({r.usecaseId, r.catalogId, r.usecaseName, r.planReason});
      break;
    case OutcomeKind::ToMigrate:
      break;
    case OutcomeKind::Migrated:
      ++s.migrated;
      break;
    case OutcomeKind::PartiallyMigrated:
    case OutcomeKind::Failed:
      ++(kind == OutcomeKind::Failed ? s.failed : s.partiallyMigrated);
      s.problems.push_back({r.usecaseId, r.catalogId, r.usecaseName, kind == OutcomeKind::PartiallyMigrated, r.message});
      break;
  }
}

// With 1 master copy, 1 left by the plan and 3 to migrate, of which 2 migrated and 1 failed, this
// gives 5; adding the outcomes too would count those 3 twice.
int64_t Finished(const AccountSummary& a) {
  // Every finished use case is a master copy, one a plan left alone, or one to migrate (which a
  // real run then migrated, partially or not).
  return a.skippedMasterCopy + a.notMigratedByPlan + a.toMigrate;
}

bool LeftToDo(const AccountSummary& a, bool dryRun) {
  if (!a.error.empty() || a.notStarted > 0 || a.notMigratedByPlan > 0) return true;
  if (dryRun) return a.toMigrate > 0;
  // toMigrate can't decide here, since it stays counted after a use case has migrated.
  return a.failed > 0 || a.partiallyMigrated > 0;
}

std::vector<AccountSummary> RunSummary::Accounts(std::string_view fatalError) const {
  // An index means something only within its own summary, so a record of another summary is
  // ignored.
  const AccountRecord* mine = working_for && working_for->summary_.get() == this ? working_for : nullptr;
  std::lock_guard lock(mu_);
  std::vector<AccountSummary> accounts;
  accounts.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    accounts.push_back(entries_[i].account);
    AccountSummary& a = accounts.back();
    if (entries_[i].ended || !a.error.empty()) continue;
    a.error = mine && mine->index_ == i && !fatalError.empty() ? std::string(fatalError) : kAccountCutShort;
  }
  return accounts;
}

AccountRecord::OnThisThread::OnThisThread(const AccountRecord* record) : previous_(working_for) {
  working_for = record;
}

// Restoring the previous record lets these scopes nest, provided they end in reverse order on the
// thread that made them.
AccountRecord::OnThisThread::~OnThisThread() { working_for = previous_; }

size_t RunSummary::Begin(const std::string& accountId) {
  std::lock_guard lock(mu_);
  entries_.push_back({});
  entries_.back().account.accountId = accountId;
  return entries_.size() - 1;
}

// index_ reads summary_ after the move, so summary_ must stay declared before it.
AccountRecord::AccountRecord(std::shared_ptr<RunSummary> summary, const std::string& accountId)
    : summary_(std::move(summary)),
      index_(summary_ ? summary_->Begin(accountId) : 0),
      working_(this) {
  local_.account.accountId = accountId;
}

AccountRecord::~AccountRecord() {
  Update([](RunSummary::Entry& e) { e.ended = true; });
}

template <class Change>
void AccountRecord::Update(Change change) {
  if (!summary_) {
    std::lock_guard lock(localMu_);
    change(local_);
    return;
  }
  // The entry is looked up by index under the lock because Begin may reallocate the vector. The
  // lock is not recursive, so a change must not call back into the summary.
  std::lock_guard lock(summary_->mu_);
  change(summary_->entries_[index_]);
}

void AccountRecord::Listed(size_t listed) {
  Update([&](RunSummary::Entry& e) { e.account.listed = static_cast<int64_t>(listed); });
}

void AccountRecord::Started(size_t distinct, const std::string& stateFile) {
  Update([&](RunSummary::Entry& e) {
    e.account.notStarted = static_cast<int64_t>(distinct);
    e.account.stateFile = stateFile;
  });
}

void AccountRecord::Count(const UsecaseMigrationResult& result) {
  Update([&](RunSummary::Entry& e) { CountResult(e.account, result); });
}

void AccountRecord::Fail(const std::string& error) {
  Update([&](RunSummary::Entry& e) { e.account.error = error; });
}

void AccountRecord::PlanNotListed(std::vector<PlanExclusion> entries) {
  Update([&](RunSummary::Entry& e) { e.account.planNotListed = std::move(entries); });
}

AccountSummary AccountRecord::Snapshot() const {
  if (!summary_) {
    std::lock_guard lock(localMu_);
    return local_.account;
  }
  std::lock_guard lock(summary_->mu_);
  return summary_->entries_[index_].account;
}

void AccountRecord::InterruptedBeforeListing() {
  Update([](RunSummary::Entry& e) { e.account.interruptedBeforeListing = true; });
}

}  // namespace tarnwick::op
