#include "op/usecaseMigration.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "client/api/governance_api.h"
#include "op/audit_log.h"
#include "op/engine_audit.h"
#include "op/plan/fingerprint.h"
#include "op/plan/plan_builder.h"
#include "op/plan/plan_decision.h"
#include "op/run_summary.h"
#include "platform/fs/lock.h"
#include "platform/page_committer.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"
#include "platform/stdlog/stdlog.h"
#include "platform/strfmt.h"
#include "platform/task_group.h"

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
  if (shared.logLines) {
    shared.logLines->Add(stdlog::Line(message));  // stamped now, when it happens
  } else {
    stdlog::Print(message);
  }
}

}  // namespace

std::vector<const UsecaseMigrationData*> distinctUsecases(const std::vector<UsecaseMigrationData>& allUsecases) {
  std::vector<const UsecaseMigrationData*> distinct;
  distinct.reserve(allUsecases.size());
  // An open-addressing table of the use cases kept so far (their index plus one; 0: free), at
  // most half full: one allocation for the whole listing rather than one node per use case,
  // which for a hundred thousand use cases took longer than the rest of the dry run's
  // classification. The keys are the records' own texts: no copy per use case.
  size_t slots = 16;
  while (slots < 2 * allUsecases.size()) slots *= 2;
  std::vector<size_t> table(slots, 0);
  auto sameKey = [](const UsecaseMigrationData& a, const UsecaseMigrationData& b) {
    return a.InventoryId.view() == b.InventoryId.view() && a.Id.view() == b.Id.view();
  };
  for (size_t i = 0; i < allUsecases.size(); ++i) {
    const UsecaseMigrationData& usecase = allUsecases[i];
    size_t h = std::hash<std::string_view>()(usecase.InventoryId.view());
    h ^= std::hash<std::string_view>()(usecase.Id.view()) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
    size_t at = h & (slots - 1);
    while (table[at] != 0 && !sameKey(allUsecases[table[at] - 1], usecase))
      at = (at + 1) & (slots - 1);
    if (table[at] == 0) {
      table[at] = i + 1;
      distinct.push_back(&usecase);
      continue;
    }
    stdlog::Printf("WARNING::Usecase: %s is listed more than once (id %s, inventory %s); it is migrated once\n",
                   std::string(usecase.Name.view()).c_str(), std::string(usecase.Id.view()).c_str(),
                   std::string(usecase.InventoryId.view()).c_str());
  }
  return distinct;
}

std::pair<int64_t, int64_t> getAIUsecaseProfile(const UsecaseMigrationData& usecaseAsset) {
  int64_t tracked = 0, toMigrate = 0;
  for (const auto& model : usecaseAsset.PhysicalModels) {
    if (model.Id.empty()) continue;
    ++tracked;
    if (model.ContainerType != "catalog" && model.Type != "external_model" && model.Type != "model_stub" &&
        !model.IsDeleted)
      ++toMigrate;
  }
  return {tracked, toMigrate};
}

Error migrateUsecase(const std::string& usecaseId, const std::string& inventoryId, const std::string& accountId,
                     UsecaseMigrationResult& usecaseResult, const VellixAuthClient& client,
                     MigrateCallRecord* call, const client::BeforeSend& beforeSend) {
  auto answer = client::api::MigrateUsecase(usecaseId, inventoryId, accountId, client,
                                            call ? &call->facts : nullptr, beforeSend);
  // Not a single attempt went out: nothing happened to the use case, and nothing is reported.
  if (!answer && call && call->facts.attempts == 0 && platform::FindInChain<client::NotSent>(answer.error())) {
    call->notSent = true;
    return answer.error();
  }
  client::models::MigrateUsecaseStatus result = answer ? *answer : client::models::MigrateUsecaseStatus{};
  Error apiErr = answer ? nullptr : answer.error();
  const char* name = usecaseResult.usecaseName.c_str();
  if (apiErr) {
    usecaseResult.message = apiErr->Error();
    usecaseResult.migrationFailed = true;
    stdlog::Printf("ERROR::Usecase: %s migration failed\n", name);
  } else if (result.Status == "incomplete") {
    for (const auto& e : result.Errors.value_or(std::vector<client::models::MigrateUsecaseErrors>{}))
      usecaseResult.message += (usecaseResult.message.empty() ? "" : "; ") + e.Error.Message;
    usecaseResult.migrationFailed = true;
    usecaseResult.migrationPartial = true;
    stdlog::Printf("WARNING::Usecase: %s partially migrated\n", name);
  } else if (result.Status == "complete") {
    usecaseResult.migrationSucceeded = true;
    stdlog::Printf("SUCCESS::Usecase: %s successfully migrated\n", name);
  } else {
    usecaseResult.message = "the service answered with status \"" + result.Status + "\"";
    usecaseResult.migrationFailed = true;
    stdlog::Printf("ERROR::Usecase: %s migration failed\n", name);
  }
  if (Error err = writeAPIResultToFile(usecaseId, inventoryId, accountId, result, apiErr,
                                       call ? &call->answerSha256 : nullptr)) {
    stdlog::Printf("error saving migration result to file: %s", err->Error().c_str());
    return err;
  }
  return nullptr;
}

void runMigration(EngineShared& shared, const UsecaseMigrationData& usecase, const std::string& accountId,
                   const MigrationOptions& options, const VellixAuthClient& client) {
  UsecaseMigrationResult result;
  result.usecaseName = usecase.Name;
  result.usecaseId = usecase.Id;
  result.catalogId = usecase.InventoryId;
  result.alreadyMasterCopy = usecase.DataModel.view().find("mastercopy") != std::string::npos;
  std::tie(result.trackedAssetsCount, result.toMigrateCount) = getAIUsecaseProfile(usecase);
  result.toMigrate = !result.alreadyMasterCopy;
  // A run applying a plan migrates only what was reviewed, as it was reviewed.
  plan::Decision decision = plan::Decision::Migrate;
  if (result.toMigrate && options.plan) {
    decision = options.plan->Decide(accountId, usecase);
    if (decision != plan::Decision::Migrate) {
      result.toMigrate = false;
      result.planReason = plan::DecisionReason(decision);
    }
  }

  if (result.alreadyMasterCopy) {
    LogLine(shared, platform::Sprintf("INFO::Usecase %s is tagged as master copy. Skipping migration\n",
                                      result.usecaseName.c_str()));
  } else if (decision == plan::Decision::ChangedSincePlan) {
    LogLine(shared, platform::Sprintf("WARNING::Usecase: %s changed since the plan; not migrated\n",
                                      result.usecaseName.c_str()));
  } else if (decision == plan::Decision::NotInPlan) {
    LogLine(shared, platform::Sprintf("INFO::Usecase %s is not in the plan; not migrated\n",
                                      result.usecaseName.c_str()));
  } else if (options.dryRun) {
    LogLine(shared, platform::Sprintf("INFO::Usecase %s to be migrated\n", result.usecaseName.c_str()));
    if (options.planOut)
      options.planOut->Add(accountId, {result.catalogId, result.usecaseId, result.usecaseName,
                                       std::string(usecase.DataModel.view()), plan::UsecaseFingerprint(usecase)});
  } else {
    // The last moment to honour an interrupt: no call starts after it, and a use case that
    // was never sent gets no row. Looked at once, after the wait for a slot (which may have
    // outlasted an interrupt): a second look could see a stop the first did not and leave
    // with the slot taken, and the other accounts' tasks would wait for it for ever.
    // An audit log that can no longer take records stops new calls as an interrupt does: a
    // call it cannot show must not happen.
    if (options.callBudget) options.callBudget->acquire();
    if (platform::term::Interrupted() || (options.audit && options.audit->Failure())) {
      if (options.callBudget) options.callBudget->release();
      return;
    }
    MigrateCallRecord call;
    {
      CallInFlight inFlight(options, accountId, result);  // a fatal end during the call records it
      client::BeforeSend intent;
      if (options.audit)
        intent = [&](int attempt) { return auditIntent(options, accountId, result, attempt); };
      (void)migrateUsecase(result.usecaseId, result.catalogId, accountId, result, client, &call, intent);
    }
    if (options.callBudget) options.callBudget->release();
    if (call.notSent) return;  // its intent could not be recorded: it never went out, as if not started
    if (options.audit) {
      // The row waits until the call's record is on disk, so a state file never shows a call
      // the log lacks; this thread goes on to its next use case meanwhile. The account's end
      // drains the log before its summary.
      auditMigrateCall(options, accountId, result, call, [&shared, &options, result](Error err) mutable {
        if (err) stdlog::Print("Error writing the audit log: " + err->Error());
        recordFinished(shared, options, std::move(result));
      });
      return;
    }
  }
  recordFinished(shared, options, std::move(result));
}

void recordFinished(EngineShared& shared, const MigrationOptions& options, UsecaseMigrationResult result) {
  std::lock_guard lock(shared.mu);
  if (shared.progress) {
    ++shared.progress->done;
    if (result.migrationFailed) ++shared.progress->failed;
  }
  // In a real run the row goes to disk as soon as the use case is done, so a run that ends
  // early still records every use case that finished.
  if (shared.stateRows) {
    shared.stateRows->Add(result.String() + "\n");
  } else if (shared.stateFile) {
    if (Error err = shared.stateFile->Write(result.String() + "\n")) stdlog::Print(err->Error());
  }
  // Counted once its row is handed on, under the same lock: in a real run, a document taken
  // while the run is cut short never shows a use case that the state file lacks.
  if (options.account) options.account->Count(result);
  shared.allMigrationResults.push_back(std::move(result));
}

std::string timeEstimateText(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount) {
  int64_t usecaseCount = 0, totalToBeMigratedCount = 0;
  for (const auto& r : results) {
    if (!r.toMigrate) continue;
    ++usecaseCount;
    totalToBeMigratedCount += r.toMigrateCount;
  }
  std::string text = platform::Sprintf("Total number of V1 Usecases to migrate: %lld\n", static_cast<long long>(usecaseCount));
  text += platform::Sprintf("Total number of models to be migrated: %lld\n", static_cast<long long>(totalToBeMigratedCount));
  if (usecaseCount == 0) return text;
  double avgModPerUsc = static_cast<double>(totalToBeMigratedCount) / static_cast<double>(usecaseCount);
  double perThread = static_cast<double>(usecaseCount) / static_cast<double>(threadCount);
  double timeSc = static_cast<double>(usecaseCount + usecaseCount) + (30 * avgModPerUsc) * perThread;
  auto duration = static_cast<int64_t>(timeSc);  // whole seconds, truncated toward zero
  if (timeSc > 60) {
    text += platform::Sprintf("\nTotal time estimated: %.1f minute(s)", static_cast<double>(duration) / 60.0);
  } else {
    text += platform::Sprintf("\nTotal time estimated: %.1f sec(s)", static_cast<double>(duration));
  }
  return text;
}

void printTimeEstimate(const std::vector<UsecaseMigrationResult>& results, int64_t threadCount) {
  platform::term::Out(timeEstimateText(results, threadCount));
}

Error migrateAllUsecases(const std::string& accountId, const std::vector<UsecaseMigrationData>& allUsecases,
                         const MigrationOptions& options, const VellixAuthClient& client) {
  const bool dryRun = options.dryRun;
  const int64_t threadCount = options.threadCount;
  if (options.account) options.account->Listed(allUsecases.size());
  std::string folderName = AccountFolder(accountId);
  stdlog::Printf("creating reports folder in current directory: %s", folderName.c_str());
  if (Error err = fs::MkdirAll(folderName)) platform::term::Out("Error creating reports directory: " + err->Error() + "\n");

  // Two processes migrating one account would each send every use case, so a real run holds
  // the account's lock until it ends; the kernel drops it if the process dies. This process's
  // own earlier run of the account has ended before this one gets here (an account file's
  // runner waits for it), so a process never refuses itself.
  std::optional<fs::HeldLock> accountLock;
  if (!dryRun) {
    auto lock = fs::TryLockExclusive(AccountLockFile(accountId));
    if (lock) {
      accountLock.emplace(std::move(*lock));
    } else {
      // Held by another run, or not to be had at all (a folder in its place, no permission, a
      // file system without flock): either way no second run can be kept out, so this one
      // stays out.
      Error refused = platform::NewError(lock.error().error ? accountUnlockableMessage(accountId, lock.error().error)
                                                            : accountBusyMessage(accountId, lock.error().holderPid));
      if (options.account) options.account->Fail(refused->Error());
      auditAccountEnd(options, accountId, allUsecases.size(), {}, "", refused->Error());
      return refused;  // its caller logs it, as any failed account
    }
  }

  std::string fileName = fs::Timestamp14(std::time(nullptr));
  auto file = createNewFile(folderName, fileName, "csv");
  // Logged once the name is known: a second run within the same second takes "-2".
  const std::string stateFilePath = CleanPath(file ? file->path() : folderName + "/" + fileName + ".csv");
  stdlog::Printf("creating migration state file: %s", stateFilePath.c_str());
  if (!file) {
    stdlog::Print(file.error()->Error());
    if (options.account) options.account->Fail(file.error()->Error());
    auditAccountEnd(options, accountId, allUsecases.size(), {}, "", file.error()->Error());
    return file.error();
  }
  if (Error err = file->Write(StateFileHeader())) stdlog::Print(err->Error());
  if (!dryRun) stdlog::Print("starting migration");

  // A use case listed twice would otherwise get two concurrent migrate calls and two rows.
  const std::vector<const UsecaseMigrationData*> usecases = distinctUsecases(allUsecases);
  if (options.planOut) options.planOut->StartAccount(accountId);
  std::optional<size_t> planNotListed;  // set when a plan is applied
  if (options.plan) planNotListed = reportPlanEntriesNotListed(accountId, usecases, options);
  if (options.account) options.account->Started(usecases.size(), stateFilePath);
  AccountProgress progress(accountId, static_cast<int64_t>(usecases.size()));
  ProgressRegistration shown(progress);
  EngineShared shared;
  shared.allMigrationResults.reserve(usecases.size());
  platform::CommitPages(shared.allMigrationResults.data(),
                        shared.allMigrationResults.capacity() * sizeof(UsecaseMigrationResult));
  shared.stateFile = &*file;
  shared.progress = &progress;
  // No task of a dry run waits on the network, so two writes per use case (its log line and
  // its row) would be most of the run's time: both go out in large pieces instead. Declared
  // after the file, so that on any way out the rows are handed over before it closes; the
  // rows' batcher after the log's, so that a failed write's line still reaches the log.
  std::optional<platform::LineBatcher> logLines, stateRows;
  if (dryRun) {
    logLines.emplace([](std::string_view piece) { platform::term::Err(piece); });
    stateRows.emplace([&file, &logLines](std::string_view piece) {
      if (Error err = file->Write(piece)) logLines->Add(stdlog::Line(err->Error()));
    });
    shared.logLines = &*logLines;
    shared.stateRows = &*stateRows;
  }
  {
    // One task per use case, started in list order, at most threadCount at once; after an
    // interrupt no further one starts. A dry run's tasks never wait on the network, so more
    // than one at a time would only contend for the locks: they run one after another, and
    // their lines come in list order.
    platform::TaskGroup eg(dryRun ? 1 : static_cast<size_t>(threadCount));
    eg.ForEach(
        usecases.size(),
        [&](size_t i) {
          AccountRecord::OnThisThread working(options.account);  // a fatal end here is this account's
          ++shared.progress->inFlight;
          runMigration(shared, *usecases[i], accountId, options, client);
          --shared.progress->inFlight;
        },
        [] { return platform::term::Interrupted(); });
  }
  // The rows of the last calls follow their records' sync: all of them before the summary.
  if (options.audit) options.audit->Drain();
  // Whatever is still batched goes out before the summary line (rows first: a failure to
  // write them is itself a log line).
  if (stateRows) stateRows->Flush();
  if (logLines) logLines->Flush();
  // The summary comes before the estimate, whose text ends without a line break: a log line
  // after it would continue its last line on a terminal.
  const bool auditFailed = options.audit && options.audit->Failure();
  stdlog::Print(summaryLine(accountId, usecases.size(), shared.allMigrationResults, dryRun, stateFilePath,
                            planNotListed, auditFailed ? "the audit log failed" : "interrupted"));
  if (dryRun) printTimeEstimate(shared.allMigrationResults, threadCount);
  // The estimate ends without a line break; the "plan written" line that follows the run's last
  // account would continue it on a terminal. Only with --plan-out, so other runs print as before.
  if (dryRun && options.planOut) platform::term::Out("\n");
  auditAccountEnd(options, accountId, usecases.size(), shared.allMigrationResults, stateFilePath, "");
  (void)file->Close();
  return nullptr;
}

size_t reportPlanEntriesNotListed(const std::string& accountId,
                                  const std::vector<const UsecaseMigrationData*>& usecases,
                                  const MigrationOptions& options) {
  std::vector<std::pair<std::string, std::string>> listed;
  listed.reserve(usecases.size());
  for (const auto* u : usecases) listed.emplace_back(u->InventoryId.view(), u->Id.view());
  std::vector<PlanExclusion> entries;
  for (const auto& gone : options.plan->NotListed(accountId, listed)) {
    stdlog::Printf("INFO::Usecase %s is in the plan but no longer listed (id %s, inventory %s)\n", gone.name.c_str(),
                   gone.usecaseId.c_str(), gone.inventoryId.c_str());
    entries.push_back({gone.usecaseId, gone.inventoryId, gone.name, "no longer listed"});
  }
  const size_t count = entries.size();
  if (options.account) options.account->PlanNotListed(std::move(entries));
  return count;
}

std::string accountBusyMessage(const std::string& accountId, long holderPid) {
  std::string holder = holderPid > 0 ? " (process " + std::to_string(holderPid) + ")" : "";
  return "account " + accountId + " is being migrated by another run" + holder + "; none of its use cases is "
         "migrated by this one (lock " + AccountLockFile(accountId) + ")";
}

std::string accountUnlockableMessage(const std::string& accountId, const Error& why) {
  return "account " + accountId + " cannot be locked (" + why->Error() + "); none of its use cases is migrated by "
         "this run, which could not keep another run out (lock " + AccountLockFile(accountId) + ")";
}

std::string summaryLine(const std::string& accountId, size_t usecaseCount,
                        const std::vector<UsecaseMigrationResult>& results, bool dryRun,
                        const std::string& stateFilePath, std::optional<size_t> planNotListed,
                        std::string_view notStartedWhy) {
  long long migrated = 0, partial = 0, failed = 0, masterCopies = 0, toMigrate = 0, models = 0, byPlan = 0;
  for (const auto& r : results) {
    if (!r.planReason.empty()) ++byPlan;
    if (r.alreadyMasterCopy) ++masterCopies;
    if (r.migrationSucceeded) ++migrated;
    if (r.migrationPartial) ++partial;
    else if (r.migrationFailed) ++failed;
    if (r.toMigrate) {
      ++toMigrate;
      models += r.toMigrateCount;
    }
  }
  std::string line = platform::Sprintf("SUMMARY::account %s: %zu use case(s), ", accountId.c_str(), usecaseCount);
  // Only a run applying a plan shows its counts, so every other run's line stays as it was.
  const std::string planPart =
      planNotListed ? platform::Sprintf(", %lld not migrated because of the plan, %zu in the plan no longer listed",
                                        byPlan, *planNotListed)
                    : "";
  if (dryRun) {
    line += platform::Sprintf("%lld to migrate with %lld model(s), %lld skipped as master copy%s (dry run)", toMigrate,
                              models, masterCopies, planPart.c_str());
  } else {
    line += platform::Sprintf("%lld migrated, %lld partially migrated, %lld failed, %lld skipped as master copy%s",
                              migrated, partial, failed, masterCopies, planPart.c_str());
  }
  if (results.size() < usecaseCount)
    line += platform::Sprintf(", %zu not started (%.*s)", usecaseCount - results.size(),
                              static_cast<int>(notStartedWhy.size()), notStartedWhy.data());
  return line + "; state file: " + stateFilePath;
}

}  // namespace tarnwick::op
