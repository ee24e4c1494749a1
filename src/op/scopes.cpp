#include "op/scopes.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "client/api/governance_api.h"
#include "client/request_executor.h"
#include "client/vesk/get_asset.h"
#include "op/precheck.h"
#include "op/run_summary.h"
#include "op/usecaseMigration.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"
#include "platform/fs/line_reader.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace stdlog = platform::stdlog;
using platform::Error;

namespace {

// An account that ended before the engine ran: its summary entry holds the reason.
Error EndedEarly(const std::string& accountId, const MigrationOptions& options, Error err) {
  if (options.summary && err) {
    AccountSummary ended = SummarizeAccount(accountId, 0, 0, {}, "");
    ended.error = err->Error();
    options.summary->Add(std::move(ended));
  }
  return err;
}

// An account whose listing an interrupt abandoned: no use case could start from it. Not a
// failure, so nothing is returned for the scope to report.
Error InterruptedBeforeListing(const std::string& accountId, const MigrationOptions& options) {
  stdlog::Print("SUMMARY::account " + accountId + ": interrupted before its listing");
  if (options.summary) {
    AccountSummary ended = SummarizeAccount(accountId, 0, 0, {}, "");
    ended.interruptedBeforeListing = true;
    options.summary->Add(std::move(ended));
  }
  return nullptr;
}

}  // namespace

Error UsecaseMigrationForAccount(const std::string& accountId, const std::vector<std::string>& inventoryIds,
                                 const MigrationOptions& options, const VellixAuthClient& client) {
  if (!options.skipValidation) {
    if (Error err = verifyTaskCredentials(accountId, client)) return EndedEarly(accountId, options, err);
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
    return InterruptedBeforeListing(accountId, options);
  if (!listing) {
    stdlog::Print(listing.error()->Error());
    return EndedEarly(accountId, options, listing.error());
  }
  if (platform::term::Interrupted()) return nullptr;
  return migrateAllUsecases(accountId, *listing, options, client);
}

namespace {

// Up to `limit` accounts at once, started in the order they are offered; an account id that is
// running waits for that run to end, so one state file never mixes two runs.
class AccountRunner {
 public:
  AccountRunner(const MigrationOptions& options, const VellixAuthClient& client)
      : options_(options), client_(client) {
    options_.callBudget = std::make_shared<CallBudget>(std::max<int64_t>(options.threadCount, 1));
  }
  ~AccountRunner() { Wait(); }

  // Waits for a free place (and for an earlier run of the same account), then starts it.
  void Start(const std::string& accountId) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      return static_cast<int64_t>(running_.size()) < options_.parallelAccounts && !running_.contains(accountId);
    });
    // An interrupt while waiting for a place: no next account starts.
    if (platform::term::Interrupted()) return;
    running_.insert(accountId);
    threads_.emplace_back([this, accountId] {
      if (Error err = UsecaseMigrationForAccount(accountId, {}, options_, client_)) stdlog::Print(err->Error());
      std::lock_guard done(mu_);
      running_.erase(accountId);
      changed_.notify_all();
    });
  }
  // Waits until every started account has ended.
  void Wait() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  MigrationOptions options_;
  const VellixAuthClient& client_;
  std::mutex mu_;  // guards running_
  std::condition_variable changed_;
  std::set<std::string> running_;
  std::vector<std::thread> threads_;
};

}  // namespace

Error UsecaseMigrationForAllAccounts(const std::string& filepath, const MigrationOptions& options,
                                     const VellixAuthClient& client) {
  std::optional<AccountRunner> parallel;
  if (options.parallelAccounts > 1) parallel.emplace(options, client);
  auto reader = platform::fs::LineReader::Open(filepath, kMaxAccountLine);
  if (!reader) {
    platform::term::Out("Error opening file: " + reader.error()->Error() + "\n");
    return reader.error();
  }
  while (!platform::term::Interrupted()) {  // no next account after an interrupt
    auto line = reader->Next();
    if (!line) {
      Error err = platform::NewError("reading account file " + filepath + " stopped at line " +
                                     std::to_string(reader->line_number()) + ": " + line.error()->Error());
      stdlog::Print(err->Error());
      return err;  // the accounts already started finish first (the runner waits for them)
    }
    if (!*line) break;
    std::string& text = **line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string accountId = extractAccountId(text);
    if (accountId.empty()) continue;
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
  if (!options.skipValidation) {
    if (Error err = verifyTaskCredentials(accountId, client)) return EndedEarly(accountId, options, err);
  }
  auto asset = client::vesk::GetAsset(usecaseId, inventoryId, "catalog_id", accountId, client);
  if (!asset) {
    stdlog::Print(asset.error()->Error());
    return EndedEarly(accountId, options, asset.error());
  }
  UsecaseMigrationData usecase;
  usecase.Name = asset->Metadata.Name;
  usecase.Id = asset->Metadata.AssetId;
  usecase.InventoryId = asset->Metadata.CatalogId;
  usecase.DataModel = asset->Entity.Attributes.ModelEntry.DataModel;
  usecase.PhysicalModels = asset->Entity.Attributes.ModelfactsGlobal.PhysicalModels;
  if (platform::term::Interrupted()) return nullptr;
  MigrationOptions one = options;
  one.threadCount = 1;
  return migrateAllUsecases(accountId, {usecase}, one, client);
}

}  // namespace tarnwick::op
