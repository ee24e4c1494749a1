#include "op/engine_listeners.h"

#include "op/plan/fingerprint.h"
#include "op/plan/plan_builder.h"
#include "op/registry/run_store.h"
#include "op/run_summary.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;
using platform::Error;

namespace {

// Keeps the call's record in the audit log; the rest hear of the use case once it is on disk,
// so a state file never shows a call the log lacks, while the task goes on to its next use case.
class AuditListener final : public UsecaseListener {
 public:
  AuditListener(const std::string& accountId, const MigrationOptions& options)
      : accountId_(accountId), options_(options) {}
  void Keep(const FinishedUsecase& done, std::function<void()> next) override {
    if (!done.call) return next();
    auditMigrateCall(options_, accountId_, done.result, *done.call, [next = std::move(next)](Error err) {
      if (err) stdlog::Print("Error writing the audit log: " + err->Error());
      next();
    });
  }

 private:
  const std::string& accountId_;
  const MigrationOptions& options_;
};

// The fleet's state in the shared registry (--registry): each use case's outcome, handed over
// before the audit log's record is asked for and sent by the registry's own thread. A row that
// cannot be kept fails the registry, which then lets no new migrate call start.
class RegistryListener final : public UsecaseListener {
 public:
  RegistryListener(const std::string& accountId, const MigrationOptions& options)
      : accountId_(accountId), options_(options) {}
  void Keep(const FinishedUsecase& done, std::function<void()> next) override {
    const UsecaseMigrationResult& r = done.result;
    OutcomeRow row{accountId_, r.catalogId, r.usecaseId, r.usecaseName, OutcomeName(r.Kind()),
                   r.planReason.empty() ? r.message : r.planReason, done.call ? done.call->answerSha256 : "",
                   options_.dryRun};
    if (Error err = options_.store->RecordOutcome(row)) stdlog::Print("Error: " + err->Error());
    next();
  }

 private:
  static const char* OutcomeName(OutcomeKind kind) {
    switch (kind) {
      case OutcomeKind::MasterCopy: return "master copy";
      case OutcomeKind::NotMigratedByPlan: return "not migrated by plan";
      case OutcomeKind::ToMigrate: return "to migrate";
      case OutcomeKind::Migrated: return "migrated";
      case OutcomeKind::PartiallyMigrated: return "partially migrated";
      case OutcomeKind::Failed: return "failed";
    }
    return "failed";
  }
  const std::string& accountId_;
  const MigrationOptions& options_;
};

class ProgressListener final : public UsecaseListener {
 public:
  explicit ProgressListener(AccountProgress& progress) : progress_(progress) {}
  void Finished(const FinishedUsecase& done) override {
    ++progress_.done;
    if (done.result.Unfinished()) ++progress_.failed;
  }

 private:
  AccountProgress& progress_;
};

// In a real run the row goes to disk as soon as the use case is done, so a run that ends early
// still records every use case that finished.
class StateRowListener final : public UsecaseListener {
 public:
  explicit StateRowListener(AccountOutput output) : output_(output) {}
  void Finished(const FinishedUsecase& done) override {
    if (output_.stateRows) {
      output_.stateRows->Add(done.result.String() + "\n");
    } else if (output_.stateFile) {
      if (Error err = output_.stateFile->Write(done.result.String() + "\n")) stdlog::Print(err->Error());
    }
  }

 private:
  AccountOutput output_;
};

// Counted once its row is handed on, under the same lock: in a real run, a document taken while
// the run is cut short never shows a use case that the state file lacks.
class CountListener final : public UsecaseListener {
 public:
  explicit CountListener(AccountRecord& account) : account_(account) {}
  void Finished(const FinishedUsecase& done) override { account_.Count(done.result); }

 private:
  AccountRecord& account_;
};

// A dry run with --plan-out: every use case the real run would migrate goes in the plan.
class PlanListener final : public UsecaseListener {
 public:
  PlanListener(const std::string& accountId, plan::PlanBuilder& builder) : accountId_(accountId), builder_(builder) {}
  void Finished(const FinishedUsecase& done) override {
    if (done.result.Kind() != OutcomeKind::ToMigrate) return;
    const auto& r = done.result;
    builder_.Add(accountId_, {r.catalogId, r.usecaseId, r.usecaseName, std::string(done.listed->DataModel.view()),
                              plan::UsecaseFingerprint(*done.listed)});
  }

 private:
  const std::string& accountId_;
  plan::PlanBuilder& builder_;
};

}  // namespace

std::vector<std::unique_ptr<UsecaseListener>> engineListeners(const std::string& accountId,
                                                             const MigrationOptions& options, AccountOutput output,
                                                             AccountProgress& progress) {
  std::vector<std::unique_ptr<UsecaseListener>> listeners;
  if (options.store) listeners.push_back(std::make_unique<RegistryListener>(accountId, options));
  if (options.audit && !options.dryRun) listeners.push_back(std::make_unique<AuditListener>(accountId, options));
  listeners.push_back(std::make_unique<ProgressListener>(progress));
  listeners.push_back(std::make_unique<StateRowListener>(output));
  if (options.account) listeners.push_back(std::make_unique<CountListener>(*options.account));
  if (options.dryRun && options.planOut) listeners.push_back(std::make_unique<PlanListener>(accountId, *options.planOut));
  return listeners;
}

void UsecaseListeners::Deliver(FinishedUsecase done) {
  KeepFrom(0, std::make_shared<const FinishedUsecase>(std::move(done)));
}

void UsecaseListeners::KeepFrom(size_t i, std::shared_ptr<const FinishedUsecase> done) {
  if (i < listeners_.size()) {
    listeners_[i]->Keep(*done, [this, i, done] { KeepFrom(i + 1, done); });
    return;
  }
  std::lock_guard lock(mu_);
  for (const auto& listener : listeners_) listener->Finished(*done);
}

}  // namespace tarnwick::op
