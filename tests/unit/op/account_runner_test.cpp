// The runner of parallel accounts over a scripted transport: several accounts at once within
// one budget of migrate calls, a repeated account waiting for its earlier run, and an
// interrupt while an account waits for a place.
#include "op/account_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "op/progress.h"
#include "op/scopes.h"
#include "op/run_summary.h"
#include "platform/term/interrupt.h"
#include "support/wait.h"
#include "support/capture.h"
#include "support/fake_client.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

// Its own namespace: the engine's tests beside it (one unity batch) have helpers of these names.
namespace tarnwick::op::runner_test {
namespace {

using testing::WaitUntil;
using testing::RecordedRequest;
using testing::ScriptedTransport;

std::string AccountId(char c) { return std::string(32, c); }

// The account a request names (its bss_account_id), and whether it lists (GET) or migrates.
std::string AccountOf(const RecordedRequest& request) {
  size_t at = request.url.find("bss_account_id=") + 15;
  return request.url.substr(at, request.url.find('&', at) - at);
}
bool IsListing(const RecordedRequest& request) { return request.method == "GET"; }

// The use case a migrate call names: ".../ai_usecases/<id>/migrate?...".
std::string UsecaseOf(const RecordedRequest& request) {
  size_t start = request.url.find("/ai_usecases/") + 13;
  return request.url.substr(start, request.url.find('/', start) - start);
}

// The ids of an account's use cases: its first letter and a number ("a-u0"), so that no two
// accounts share one.
std::string UsecaseId(const std::string& account, int i) { return account.substr(0, 1) + "-u" + std::to_string(i); }

class AccountRunnerConcurrencyTest : public ::testing::Test {
 public:
  void SetUp() override {
    transport = std::make_shared<ScriptedTransport>([this](const RecordedRequest& request, size_t) {
      bool listing = IsListing(request);
      std::atomic<int>& now = listing ? listings_in_flight : migrates_in_flight;
      std::atomic<int>& most = listing ? most_listings : most_migrates;
      int n = ++now;
      for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
      }
      if (hold) hold(request);
      auto reply = listing ? ScriptedTransport::Answer(200, Listing(AccountOf(request)))
                           : ScriptedTransport::Answer(200, R"({"status":"complete"})");
      --now;  // before the answer is returned, so before its place in the budget is given back
      return reply;
    });
    client = testing::MakeClient("https://svc", std::make_shared<testing::FakeAuthenticator>(), transport);
  }
  void TearDown() override { platform::term::ResetForTest(); }

  // A runner of real runs (not dry runs): `places` accounts and `calls` migrate calls at once.
  std::unique_ptr<AccountRunner> MakeRunner(int64_t places, int64_t calls) {
    MigrationOptions options;
    options.dryRun = false;
    options.skipValidation = true;
    options.threadCount = calls;
    options.parallelAccounts = places;
    options.summary = summary;
    return std::make_unique<AccountRunner>(options, [this](const std::string& id, const MigrationOptions& o) {
      return UsecaseMigrationForAccount(id, {}, o, *client);
    });
  }

  std::string Listing(const std::string& account) const {
    std::string text = R"({"results":[)";
    for (int i = 0; i < usecases; ++i)
      text += std::string(i ? "," : "") + R"({"name":"U","usecase_id":")" + UsecaseId(account, i) +
              R"(","inventory_id":"inv","data_model":"v1"})";
    return text + "]}";
  }

  // The runs in an account's state files, each as the set of its rows' use case ids. Two runs
  // within one second share the file, the second beginning with its own header.
  std::vector<std::set<std::string>> RunsOf(const std::string& account) const {
    std::vector<std::set<std::string>> runs;
    std::string folder = dir_.path() + "/reports/" + account;
    if (!std::filesystem::exists(folder)) return runs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".csv") continue;
      std::ifstream in(entry.path());
      std::string line, header;
      std::getline(in, header);
      runs.emplace_back();
      while (std::getline(in, line)) {
        if (line == header) {
          runs.emplace_back();
          continue;
        }
        size_t id = line.find(',') + 1;  // the name comes first; the test names hold no comma
        runs.back().insert(line.substr(id, line.find(',', id) - id));
      }
    }
    return runs;
  }

  std::set<std::string> AllUsecasesOf(const std::string& account) const {
    std::set<std::string> ids;
    for (int i = 0; i < usecases; ++i) ids.insert(UsecaseId(account, i));
    return ids;
  }

  int usecases = 3;  // per account
  // Runs at the start of every request, on the caller's thread: a test holds calls with it.
  std::function<void(const RecordedRequest&)> hold;
  std::atomic<int> listings_in_flight{0}, migrates_in_flight{0}, most_listings{0}, most_migrates{0};
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<client::auth::VellixAuthClient> client;
  std::shared_ptr<RunSummary> summary = std::make_shared<RunSummary>();

 private:
  testing::TempDir dir_;
  testing::ScopedWorkingDirectory cwd_{dir_.path()};
};

// Three places and a budget of two calls: three accounts list at once (their listings are held
// until all three are in flight), and their migrate calls together never pass two at once
// while using both. The first calls are held until two are in flight (or until a third came,
// were it not to); the accounts' tasks run on one pool of two workers, so no more than two use
// cases are ever at work. Every use case is migrated once and has its row in its own account's
// state file.
TEST_F(AccountRunnerConcurrencyTest, AccountsRunSideBySideWithinOneCallBudget) {
  usecases = 4;
  std::atomic<bool> three_listing{false}, budget_full{false};  // seen once, for every held call
  std::atomic<int64_t> most_working{0};                         // use cases at work at once
  hold = [&](const RecordedRequest& request) {
    if (IsListing(request)) {
      WaitUntil([&] { return three_listing = three_listing || listings_in_flight >= 3; });
    } else {
      WaitUntil([&] {
        int64_t working = UsecasesInFlight();
        for (int64_t seen = most_working.load(); working > seen && !most_working.compare_exchange_weak(seen, working);) {
        }
        return budget_full = budget_full || migrates_in_flight >= 2;
      });
    }
  };
  const std::vector<std::string> accounts = {AccountId('a'), AccountId('b'), AccountId('c')};
  testing::CaptureOutput capture;
  auto runner = MakeRunner(3, 2);
  for (const auto& account : accounts) runner->Start(account);
  runner->Wait();
  capture.Stop();

  EXPECT_EQ(most_listings, 3) << "three accounts at once";
  EXPECT_EQ(most_migrates, 2) << "the budget, and all of it";
  EXPECT_LE(most_working, 2) << "the tasks of all accounts share the budget's workers";
  std::map<std::string, int> calls;
  for (const auto& r : transport->requests())
    if (!IsListing(r)) ++calls[UsecaseOf(r)];
  EXPECT_EQ(calls.size(), 12u);
  for (const auto& [usecase, n] : calls) EXPECT_EQ(n, 1) << usecase;
  for (const auto& account : accounts) EXPECT_EQ(RunsOf(account), std::vector{AllUsecasesOf(account)}) << account;
  auto ended = summary->Accounts();
  ASSERT_EQ(ended.size(), 3u);
  for (const auto& a : ended) EXPECT_EQ(a.migrated, 4) << a.accountId;
}

// The same account twice with a place free for it: the second run waits for the first to end.
// The first run's calls are held until the second start is seen waiting (or, were it not to
// wait, until its listing came), so a second run that did not wait would list in the middle
// of the first.
TEST_F(AccountRunnerConcurrencyTest, ARepeatedAccountWaitsForItsEarlierRun) {
  usecases = 2;
  std::unique_ptr<AccountRunner> runner = MakeRunner(2, 2);
  std::mutex mu;
  std::vector<size_t> ended_when_listed;  // accounts ended at each listing
  std::atomic<int> listings{0};
  hold = [&](const RecordedRequest& request) {
    if (IsListing(request)) {
      std::lock_guard lock(mu);
      // An account is in the summary from its start; one still running says so in its error.
      auto accounts = summary->Accounts();
      ended_when_listed.push_back(static_cast<size_t>(std::ranges::count_if(
          accounts, [](const op::AccountSummary& a) { return a.error != op::kAccountCutShort; })));
      ++listings;
    } else {
      WaitUntil([&] { return runner->waiting() >= 1 || listings >= 2; });
    }
  };
  const std::string account = AccountId('a');
  testing::CaptureOutput capture;
  runner->Start(account);
  runner->Start(account);  // returns once the first run has ended and the second started
  runner->Wait();
  capture.Stop();

  EXPECT_EQ(ended_when_listed, (std::vector<size_t>{0, 1})) << "the second listing came after the first run ended";
  std::string kinds;
  for (const auto& r : transport->requests()) kinds += IsListing(r) ? 'L' : 'M';
  EXPECT_EQ(kinds, "LMMLMM");
  EXPECT_EQ(RunsOf(account), (std::vector{AllUsecasesOf(account), AllUsecasesOf(account)}));
  auto ended = summary->Accounts();
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& a : ended) EXPECT_EQ(a.migrated, 2);
}

// Two places, two calls at once: two accounts are at work with their calls held in flight and
// a third waits for a place when the interrupt comes. The held calls finish and get their rows; no
// other call starts, and the waiting account never starts at all.
TEST_F(AccountRunnerConcurrencyTest, AnInterruptWhileWaitingForAPlaceStartsNoOtherAccount) {
  std::unique_ptr<AccountRunner> runner = MakeRunner(2, 2);
  std::atomic<bool> released{false};
  hold = [&](const RecordedRequest& request) {
    if (!IsListing(request)) WaitUntil([&] { return released.load(); });
  };
  testing::CaptureOutput capture;
  runner->Start(AccountId('a'));
  runner->Start(AccountId('b'));
  std::thread third([&] { runner->Start(AccountId('c')); });
  // Two calls in flight on the two workers the accounts share, the third account waiting.
  bool waiting = WaitUntil(
      [&] { return migrates_in_flight >= 2 && UsecasesInFlight() >= 2 && runner->waiting() == 1; });
  platform::term::RequestStop(SIGINT);
  released = true;
  third.join();
  runner->Wait();
  capture.Stop();

  ASSERT_TRUE(waiting) << "two accounts at work, two calls in flight and the third account waiting";
  size_t migrated = 0;
  for (const auto& r : transport->requests()) {
    EXPECT_NE(AccountOf(r), AccountId('c')) << r.method << " " << r.url;
    if (!IsListing(r)) ++migrated;
  }
  EXPECT_EQ(migrated, 2u) << "the calls in flight, and no other";
  size_t rows = 0;
  for (char c : {'a', 'b'})
    for (const auto& run : RunsOf(AccountId(c))) rows += run.size();
  EXPECT_EQ(rows, 2u);
  EXPECT_FALSE(std::filesystem::exists("reports/" + AccountId('c')));
  int64_t notStarted = 0;
  for (const auto& a : summary->Accounts()) notStarted += a.notStarted;
  EXPECT_EQ(notStarted, 4);
  EXPECT_EQ(runner->waiting(), 0u);
}

// The lines of /proc/self/maps: every thread stack not yet given back is one more mapping or two.
size_t Mappings() {
  std::ifstream in("/proc/self/maps");
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// A file far longer than the places: the runner never holds more account threads than places,
// and the threads of ended accounts are given back as it goes, so the mappings stay flat. It used
// to keep every ended account's thread (and stack) until the whole file was done, and a file of
// tens of thousands of accounts ended in "Resource temporarily unavailable".
TEST_F(AccountRunnerConcurrencyTest, AFileFarLongerThanThePlacesHoldsOnlyThePlacesThreads) {
  usecases = 1;
  constexpr int kPlaces = 3, kAccounts = 600;
  testing::CaptureOutput capture;
  auto runner = MakeRunner(kPlaces, 1);
  size_t most_held = 0, mappings_early = 0;
  for (int i = 0; i < kAccounts; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    runner->Start(id);
    most_held = std::max(most_held, runner->held());
    if (i == 50) mappings_early = Mappings();
  }
  const size_t mappings_late = Mappings();
  runner->Wait();
  capture.Stop();

  EXPECT_LE(most_held, static_cast<size_t>(kPlaces));
  // 550 more accounts: before, some two mappings each; now the same few stacks over and over.
  EXPECT_LT(mappings_late, mappings_early + 100) << mappings_early << " then " << mappings_late;
  size_t migrated = 0;
  for (const auto& r : transport->requests()) migrated += IsListing(r) ? 0 : 1;
  EXPECT_EQ(migrated, static_cast<size_t>(kAccounts));
}

}  // namespace
}  // namespace tarnwick::op::runner_test
