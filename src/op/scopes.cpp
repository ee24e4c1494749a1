#include "op/scopes.h"

#include <map>
#include <mutex>
#include <optional>

#include "client/api/governance_api.h"
#include "client/request_executor.h"
#include "client/vesk/get_asset.h"
#include "op/account_runner.h"
#include "op/audit_log.h"
#include "op/precheck.h"
#include "op/registry/run_store.h"
#include "op/run_summary.h"
#include "op/usecaseMigration.h"
#include "platform/encoding/sha256.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;
using platform::Error;

namespace {

// An account that ended before the engine ran: its summary entry holds the reason.
Error EndedEarly(AccountRecord& record, Error err) {
  if (err) record.Fail(err->Error());
  return err;
}

// An account listed when an interrupt came: none of its use cases starts, which its entry says.
Error Unstarted(AccountRecord& record, size_t listed) {
  record.Listed(listed);
  record.Fail("interrupted before its use cases started");
  return nullptr;
}

// An account whose listing an interrupt abandoned: no use case could start from it. Not a
// failure, so nothing is returned for the scope to report.
Error InterruptedBeforeListing(AccountRecord& record, const std::string& accountId) {
  stdlog::Print("SUMMARY::account " + accountId + ": interrupted before its listing");
  record.InterruptedBeforeListing();
  return nullptr;
}

}  // namespace

Error UsecaseMigrationForAccount(const std::string& accountId, const std::vector<std::string>& inventoryIds,
                                 const MigrationOptions& runOptions, const VellixAuthClient& client) {
  // In the summary from now on, so that a run ended in the middle of this account shows it.
  AccountRecord record(runOptions.summary, accountId);
  MigrationOptions options = runOptions;
  options.account = &record;
  if (!options.skipValidation) {
    if (Error err = verifyTaskCredentials(accountId, client)) return EndedEarly(record, err);
  }
  platform::Result<std::vector<UsecaseMigrationData>> listing;
  if (!inventoryIds.empty()) {
    std::string joined;
    for (const auto& id : inventoryIds) joined += (joined.empty() ? "" : ",") + id;
    stdlog::Printf("fetching all usecases in %zu inventory(ies) for account: %s\n", inventoryIds.size(),
                   accountId.c_str());
    listing = client::api::PopulateMigrationUsecasesInInventories(joined, accountId, client);
    stdlog::Printf("%zu total usecase(s) found in %zu inventory(ies) for account: %s.\n",
                   listing ? listing->size() : size_t{0}, inventoryIds.size(), accountId.c_str());
  } else {
    stdlog::Printf("fetching all usecases in account: %s\n", accountId.c_str());
    listing = client::api::PopulateMigrationUsecases(accountId, client);
    stdlog::Printf("%zu total usecase(s) found in account: %s.\n", listing ? listing->size() : size_t{0},
                   accountId.c_str());
  }
  if (!listing && platform::FindInChain<client::InterruptedCall>(listing.error()))
    return InterruptedBeforeListing(record, accountId);
  if (!listing) {
    stdlog::Print(listing.error()->Error());
    return EndedEarly(record, listing.error());
  }
  if (platform::term::Interrupted()) return Unstarted(record, listing->size());
  return migrateAllUsecases(accountId, *listing, options, client);
}

namespace {

// A fleet's default name: the same accounts in the same order make the same fleet, so a rerun of
// the file resumes it.
std::string FleetNameOf(const std::vector<std::string>& accounts) {
  std::string joined;
  for (const auto& a : accounts) joined += a + "\n";
  return "file-" + platform::encoding::Sha256Hex(joined).substr(0, 16);
}

// A real run with a registry over an account file: the accounts are claimed one by one in the
// registry, so the processes of one fleet, on any host, share the file, each account run by one
// of them; a claimer that dies gives its account back.
Error UsecaseMigrationForFleet(const std::string& filepath, const MigrationOptions& options,
                               const VellixAuthClient& client) {
  auto ids = ReadAccountIds(filepath);
  if (!ids) {
    platform::term::Out("Error opening file: " + ids.error()->Error() + "\n");
    return ids.error();
  }
  const std::string fleet = options.fleet.empty() ? FleetNameOf(*ids) : options.fleet;
  if (Error err = options.store->JoinFleet(fleet, *ids)) {
    stdlog::Print(err->Error());
    return err;
  }
  stdlog::Print("fleet " + fleet + ": " + std::to_string(ids->size()) + " account(s) in the file");
  std::mutex mu;
  std::map<std::string, FleetClaim> claims;  // the accounts this process runs now
  auto runClaimed = [&](const std::string& accountId, const MigrationOptions& runOptions) {
    Error err = UsecaseMigrationForAccount(accountId, {}, runOptions, client);
    (void)options.store->FinishClaim(fleet, accountId, err != nullptr);
    std::lock_guard lock(mu);
    claims.erase(accountId);  // its hold ends: the account is the fleet's again, done
    return err;
  };
  std::optional<AccountRunner> parallel;
  if (options.parallelAccounts > 1) parallel.emplace(options, runClaimed);
  size_t took = 0;
  while (!noNewMigrateCall(options)) {
    auto claim = options.store->ClaimNext(fleet);
    if (!claim) {
      stdlog::Print(claim.error()->Error());
      break;
    }
    if (!*claim) break;  // nothing left to claim: the others have the rest, or all is done
    const std::string accountId = (*claim)->account;
    ++took;
    {
      std::lock_guard lock(mu);
      claims.emplace(accountId, std::move(**claim));
    }
    if (parallel) {
      parallel->Start(accountId);
    } else if (Error err = runClaimed(accountId, options)) {
      stdlog::Print(err->Error());
    }
  }
  if (parallel) parallel->Wait();
  stdlog::Print("fleet " + fleet + ": this process took " + std::to_string(took) + " of " +
                std::to_string(ids->size()) + " account(s)");
  return nullptr;
}

}  // namespace

Error UsecaseMigrationForAllAccounts(const std::string& filepath, const MigrationOptions& options,
                                     const VellixAuthClient& client) {
  if (options.store && !options.dryRun) return UsecaseMigrationForFleet(filepath, options, client);
  std::optional<AccountRunner> parallel;
  if (options.parallelAccounts > 1)
    parallel.emplace(options, [&client](const std::string& accountId, const MigrationOptions& runnerOptions) {
      return UsecaseMigrationForAccount(accountId, {}, runnerOptions, client);
    });
  auto reader = AccountFileReader::Open(filepath);
  if (!reader) {
    platform::term::Out("Error opening file: " + reader.error()->Error() + "\n");
    return reader.error();
  }
  // No next account after an interrupt, or once the audit log can take no more records.
  while (!noNewMigrateCall(options)) {
    auto next = reader->NextAccount();
    if (!next) {
      Error err = platform::NewError("reading account file " + filepath + " stopped at line " +
                                     std::to_string(reader->line_number()) + ": " + next.error()->Error());
      stdlog::Print(err->Error());
      return err;  // the accounts already started finish first (the runner waits for them)
    }
    if (!*next) break;
    const std::string& accountId = **next;
    if (parallel) {
      parallel->Start(accountId);
    } else if (Error err = UsecaseMigrationForAccount(accountId, {}, options, client)) {
      stdlog::Print(err->Error());
    }
  }
  return nullptr;
}

Error UsecaseMigration(const std::string& usecaseId, const std::string& inventoryId, const std::string& accountId,
                       const MigrationOptions& options, const VellixAuthClient& client) {
  AccountRecord record(options.summary, accountId);
  if (!options.skipValidation) {
    if (Error err = verifyTaskCredentials(accountId, client)) return EndedEarly(record, err);
  }
  auto asset = client::vesk::GetAsset(usecaseId, inventoryId, "catalog_id", accountId, client);
  if (!asset) {
    stdlog::Print(asset.error()->Error());
    return EndedEarly(record, asset.error());
  }
  UsecaseMigrationData usecase;
  usecase.Name = asset->Metadata.Name;
  usecase.Id = asset->Metadata.AssetId;
  usecase.InventoryId = asset->Metadata.CatalogId;
  usecase.DataModel = asset->Entity.Attributes.ModelEntry.DataModel;
  // The engine reads four fields of each model; the asset's full records give them.
  const auto& models = asset->Entity.Attributes.ModelfactsGlobal.PhysicalModels;
  usecase.PhysicalModels.assign(models.begin(), models.end());
  if (platform::term::Interrupted()) return Unstarted(record, 1);
  MigrationOptions one = options;
  one.threadCount = 1;
  one.account = &record;
  return migrateAllUsecases(accountId, {usecase}, one, client);
}

Error MigrateScope(const RunScope& scope, const MigrationOptions& options, const VellixAuthClient& client) {
  switch (scope.kind) {
    case RunScope::Kind::AccountFile:
      return UsecaseMigrationForAllAccounts(scope.filePath, options, client);
    case RunScope::Kind::Usecase:
      return UsecaseMigration(scope.usecaseId, scope.inventoryId, scope.accountId, options, client);
    case RunScope::Kind::Account:
      return UsecaseMigrationForAccount(scope.accountId, scope.inventoryIds, options, client);
    case RunScope::Kind::None:
      break;
  }
  return nullptr;
}

}  // namespace tarnwick::op
