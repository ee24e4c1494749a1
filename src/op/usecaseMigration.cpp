#include "op/usecaseMigration.h"

#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "op/audit_log.h"
#include "op/engine_audit.h"
#include "op/plan/plan_builder.h"
#include "op/registry/run_store.h"
#include "op/run_summary.h"
#include "platform/datetime/local_time.h"
#include "platform/fs/lock.h"
#include "platform/stdlog/stdlog.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"

namespace tarnwick::op {

namespace fs = platform::fs;
namespace stdlog = platform::stdlog;
using platform::Error;

namespace {

// "reports//x" -> "reports/x": the path as the log shows it.
std::string CleanPath(std::string path) {
  for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//")) path.erase(at, 1);
  return path;
}

// A task's log line: kept for a batched write when the run batches its output, else written
// at once.
void LogLine(EngineShared& shared, const std::string& message) {
  if (message.empty()) return;
  if (shared.logLines) {
    shared.logLines->Add(stdlog::Line(message));  // stamped now, when it happens
  } else {
    stdlog::Print(message);
  }
}

// Two processes migrating one account would each send every use case, so a real run holds the
// account's lock until it ends; the kernel drops it if the process dies. A lock that cannot be
// had at all keeps no other run out either, so the account is refused then too. This
// process's own earlier run of the account has ended before this one gets here (an account
// file's runner waits for it), so a process never refuses itself.
// The holds of a real run on its account: the local lock, and the shared registry's when the
// run has one. Either refusal leaves the account alone.
struct AccountHolds {
  std::optional<fs::HeldLock> local;
  std::unique_ptr<AccountHold> shared;
};

platform::Result<AccountHolds> LockAccount(const std::string& accountId, const MigrationOptions& options) {
  AccountHolds holds;
  if (options.dryRun) return holds;
  auto lock = fs::TryLockExclusive(AccountLockFile(accountId));
  if (!lock) {
    return std::unexpected(platform::NewError(lock.error().error
                                                  ? accountUnlockableMessage(accountId, lock.error().error)
                                                  : accountBusyMessage(accountId, lock.error().holderPid)));
  }
  holds.local.emplace(std::move(*lock));
  if (options.store) {
    auto shared = options.store->HoldAccount(accountId);
    if (!shared) return std::unexpected(shared.error());
    holds.shared = std::move(*shared);
  }
  return holds;
}

// An account that ends before its use cases start: its entry and its audit record say why.
Error Refused(const MigrationOptions& options, Error why) {
  options.account->Fail(why->Error());
  auditAccountEnd(options, options.account->Snapshot(), why->Error());
  return why;  // its caller logs it, as any failed account
}

// The real run's call for a use case classified ToMigrate; false when it never went out.
bool Call(UsecaseMigrationResult& result, MigrateCallRecord& call, const std::string& accountId,
          const MigrationOptions& options, const VellixAuthClient& client) {
  // The last moment to honour an interrupt: no call starts after it, and a use case that
  // was never sent gets no row.
  if (noNewMigrateCall(options)) return false;
  CallInFlight inFlight(options, accountId, result);  // a fatal end during the call records it
  client::BeforeSend intent;
  if (options.audit) intent = [&](int attempt) { return auditIntent(options, accountId, result, attempt); };
  (void)migrateUsecase(result.usecaseId, result.catalogId, accountId, result, client, &call, intent);
  return !call.notSent;  // an intent that could not be recorded: as if not started
}

}  // namespace

void runMigration(EngineShared& shared, const UsecaseMigrationData& usecase, const std::string& accountId,
                  const MigrationOptions& options, const VellixAuthClient& client) {
  FinishedUsecase done{&usecase, classifyUsecase(usecase, accountId, options), std::nullopt};
  LogLine(shared, classificationLine(done.result, options.dryRun));
  if (!options.dryRun && done.result.Kind() == OutcomeKind::ToMigrate) {
    MigrateCallRecord call;
    if (!Call(done.result, call, accountId, options, client)) return;
    done.call = std::move(call);
  }
  shared.listeners->Deliver(std::move(done));
}

namespace {

// Runs the use cases' tasks: one per use case, started in list order, at most threadCount at
// once; after an interrupt no further one starts. A dry run's tasks never wait on the network,
// so more than one at a time would only contend for the locks: they run one after another, and
// their lines come in list order.
void RunTasks(EngineShared& shared, const std::vector<const UsecaseMigrationData*>& usecases,
              const std::string& accountId, const MigrationOptions& options, const VellixAuthClient& client,
              AccountProgress& progress) {
  auto task = [&](size_t i) {
    AccountRecord::OnThisThread working(options.account);  // a fatal end here is this account's
    ++progress.inFlight;
    runMigration(shared, *usecases[i], accountId, options, client);
    --progress.inFlight;
  };
  std::function<bool()> stop = [] { return platform::term::Interrupted(); };
  // Accounts run side by side share one pool of workers; one account alone runs its own tasks.
  if (options.pool && !options.dryRun) {
    std::function<void(size_t)> body = task;
    options.pool->ForEach(usecases.size(), body, stop, static_cast<size_t>(options.threadCount));
    return;
  }
  platform::concurrency::TaskGroup(options.dryRun ? 1 : static_cast<size_t>(options.threadCount)).ForEach(usecases.size(), task, stop);
}

void MakeFolder(const std::string& folderName) {
  stdlog::Printf("creating reports folder in current directory: %s", folderName.c_str());
  if (Error err = fs::MkdirAll(folderName)) platform::term::Out("Error creating reports directory: " + err->Error() + "\n");
}

// A new state file in the account's folder, with its header; its path as the log shows it.
platform::Result<fs::File> OpenStateFile(const std::string& folderName, std::string& shownPath) {
  std::string fileName = platform::datetime::Timestamp14(std::time(nullptr));
  auto file = createNewFile(folderName, fileName, "csv");
  // Logged once the name is known: a second run within the same second takes "-2".
  shownPath = CleanPath(file ? file->path() : folderName + "/" + fileName + ".csv");
  stdlog::Printf("creating migration state file: %s", shownPath.c_str());
  if (!file) {
    stdlog::Print(file.error()->Error());
    return std::unexpected(file.error());
  }
  if (Error err = file->Write(StateFileHeader())) stdlog::Print(err->Error());
  return file;
}

// After the tasks: the rows of the last calls (they follow their records' sync), whatever is
// still batched, then the SUMMARY line, the dry run's estimate and the audit log's account end.
void FinishAccount(const MigrationOptions& options, std::optional<platform::concurrency::LineBatcher>& logLines,
                   std::optional<platform::concurrency::LineBatcher>& stateRows) {
  if (options.audit) options.audit->Drain();
  // Rows first: a failure to write them is itself a log line.
  if (stateRows) stateRows->Flush();
  if (logLines) logLines->Flush();
  const AccountSummary account = options.account->Snapshot();
  const bool auditFailed = options.audit && options.audit->Failure();
  const bool registryFailed = options.store && options.store->Failure();
  // The summary comes before the estimate, whose text ends without a line break: a log line
  // after it would continue its last line on a terminal.
  stdlog::Print(summaryLine(account, options.dryRun, options.plan != nullptr,
                            auditFailed      ? "the audit log failed"
                            : registryFailed ? "the registry failed"
                                             : "interrupted"));
  if (options.dryRun)
    platform::term::Out(timeEstimateText(account.toMigrate, account.modelsToMigrate, options.threadCount));
  // The estimate ends without a line break; the "plan written" line that follows the run's last
  // account would continue it on a terminal. Only with --plan-out, so other runs print as before.
  if (options.dryRun && options.planOut) platform::term::Out("\n");
  auditAccountEnd(options, account, "");
}

}  // namespace

bool noNewMigrateCall(const MigrationOptions& options) {
  return platform::term::Interrupted() || (options.audit && options.audit->Failure()) ||
         (options.store && options.store->Failure());
}

Error migrateAllUsecases(const std::string& accountId, const std::vector<UsecaseMigrationData>& allUsecases,
                         const MigrationOptions& runOptions, const VellixAuthClient& client) {
  // The account's one count lives in its record: the scope's, or one of its own.
  MigrationOptions options = runOptions;
  std::optional<AccountRecord> ownRecord;
  if (!options.account) options.account = &ownRecord.emplace(nullptr, accountId);
  options.account->Listed(allUsecases.size());
  const std::string folderName = AccountFolder(accountId);
  MakeFolder(folderName);
  auto lock = LockAccount(accountId, options);
  if (!lock) return Refused(options, lock.error());
  std::string stateFilePath;
  auto file = OpenStateFile(folderName, stateFilePath);
  if (!file) return Refused(options, file.error());
  if (!options.dryRun) stdlog::Print("starting migration");

  // A use case listed twice would otherwise get two concurrent migrate calls and two rows.
  const std::vector<const UsecaseMigrationData*> usecases = distinctUsecases(allUsecases);
  if (options.planOut) options.planOut->StartAccount(accountId);
  if (options.plan) reportPlanEntriesNotListed(accountId, usecases, options);
  options.account->Started(usecases.size(), stateFilePath);
  AccountProgress progress(accountId, static_cast<int64_t>(usecases.size()));
  ProgressRegistration shown(progress);
  // No task of a dry run waits on the network, so two writes per use case (its log line and
  // its row) would be most of the run's time: both go out in large pieces instead. Declared
  // after the file, so that on any way out the rows are handed over before it closes; the
  // rows' batcher after the log's, so that a failed write's line still reaches the log.
  std::optional<platform::concurrency::LineBatcher> logLines, stateRows;
  if (options.dryRun) {
    logLines.emplace([](std::string_view piece) { platform::term::Err(piece); });
    stateRows.emplace([&file, &logLines](std::string_view piece) {
      if (Error err = file->Write(piece)) logLines->Add(stdlog::Line(err->Error()));
    });
  }
  AccountOutput output{&*file, stateRows ? &*stateRows : nullptr, logLines ? &*logLines : nullptr};
  UsecaseListeners listeners(engineListeners(accountId, options, output, progress));
  EngineShared shared{&listeners, output.logLines};
  RunTasks(shared, usecases, accountId, options, client, progress);
  FinishAccount(options, logLines, stateRows);
  (void)file->Close();
  return nullptr;
}

}  // namespace tarnwick::op
