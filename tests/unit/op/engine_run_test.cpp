// The migration engine over a scripted transport: which calls start, in which order, how many
// at once, the order of the state file's rows, and an interrupt in the middle of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "op/usecaseMigration.h"
#include "platform/term/interrupt.h"
#include "support/wait.h"
#include "support/capture.h"
#include "support/fake_client.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace tarnwick::op {
namespace {

using testing::WaitUntil;
using testing::RecordedRequest;
using testing::ScriptedTransport;

const std::string kAccount = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

// The use case id a migrate call names: ".../ai_usecases/<id>/migrate?...".
std::string UsecaseOf(const RecordedRequest& request) {
  size_t start = request.url.find("/ai_usecases/") + 13;
  return request.url.substr(start, request.url.find('/', start) - start);
}

class EngineRunTest : public ::testing::Test {
 public:
  void TearDown() override { platform::term::ResetForTest(); }

  static std::vector<UsecaseMigrationData> Listing(int count) {
    std::vector<UsecaseMigrationData> usecases(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto& u = usecases[static_cast<size_t>(i)];
      u.Id = "u" + std::to_string(i);
      u.Name = "Use case " + std::to_string(i);
      u.InventoryId = "inv";
      u.DataModel = "v1";
    }
    return usecases;
  }

  // Runs the engine for real (not a dry run) with `threads` tasks; its output is kept.
  void Run(const std::vector<UsecaseMigrationData>& usecases, int64_t threads) {
    auto client = testing::MakeClient("https://svc", std::make_shared<testing::FakeAuthenticator>(), transport);
    MigrationOptions options;
    options.dryRun = false;
    options.threadCount = threads;
    testing::CaptureOutput capture;
    EXPECT_EQ(migrateAllUsecases(kAccount, usecases, options, *client), nullptr);
    capture.Stop();
    log = capture.err();
  }

  // The use case ids of the state file's rows, in file order.
  std::vector<std::string> StateFileRows() const {
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/reports/" + kAccount)) {
      if (entry.path().extension() != ".csv") continue;
      std::ifstream in(entry.path());
      std::string line;
      std::getline(in, line);  // the header
      while (std::getline(in, line)) {
        size_t id = line.find(',') + 1;  // the name comes first; the test names hold no comma
        ids.push_back(line.substr(id, line.find(',', id) - id));
      }
    }
    return ids;
  }

  std::vector<std::string> MigratedInOrder() const {
    std::vector<std::string> ids;
    for (const auto& r : transport->requests()) ids.push_back(UsecaseOf(r));
    return ids;
  }

  std::shared_ptr<ScriptedTransport> transport;
  std::string log;

 private:
  testing::TempDir dir_;
  testing::ScopedWorkingDirectory cwd_{dir_.path()};
};

// What depends on several tasks at once (run under ThreadSanitizer too).
class EngineRunConcurrencyTest : public EngineRunTest {};

TEST_F(EngineRunTest, OneTaskStartsTheUseCasesInListingOrder) {
  transport = std::make_shared<ScriptedTransport>(
      [](const RecordedRequest&, size_t) { return ScriptedTransport::Answer(200, R"({"status":"complete"})"); });
  Run(Listing(8), 1);
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) want.push_back("u" + std::to_string(i));
  EXPECT_EQ(MigratedInOrder(), want);
  EXPECT_EQ(StateFileRows(), want);
  EXPECT_EQ(transport->max_in_flight(), 1u);
}

// Three tasks: never a fourth call in flight, and three do run at once (the first three calls
// are held until all three have arrived).
TEST_F(EngineRunConcurrencyTest, NoMoreCallsInFlightThanTasks) {
  ScriptedTransport* self = nullptr;
  std::atomic<bool> three_arrived{false};  // seen once, for every held call
  transport = std::make_shared<ScriptedTransport>([&](const RecordedRequest&, size_t index) {
    if (index < 3) WaitUntil([&] { return three_arrived = three_arrived || self->in_flight() >= 3; });
    return ScriptedTransport::Answer(200, R"({"status":"complete"})");
  });
  self = transport.get();
  Run(Listing(20), 3);
  EXPECT_EQ(transport->requests().size(), 20u);
  std::vector<std::string> migrated = MigratedInOrder();
  EXPECT_EQ(std::set<std::string>(migrated.begin(), migrated.end()).size(), 20u) << "each use case once";
  EXPECT_EQ(transport->max_in_flight(), 3u);
  EXPECT_EQ(StateFileRows().size(), 20u);
}

// A row goes to the state file when its use case finishes: the second use case, answered
// first, has the first row.
TEST_F(EngineRunConcurrencyTest, RowsComeInTheOrderTheUseCasesFinish) {
  EngineRunTest* test = this;
  transport = std::make_shared<ScriptedTransport>([test](const RecordedRequest& request, size_t) {
    if (UsecaseOf(request) == "u0") WaitUntil([&] { return test->StateFileRows().size() == 1; });
    return ScriptedTransport::Answer(200, R"({"status":"complete"})");
  });
  Run(Listing(2), 2);
  EXPECT_EQ(StateFileRows(), (std::vector<std::string>{"u1", "u0"}));
}

// An interrupt during the fourth call: no call starts after it, every call started finishes
// and has its row, and the summary counts the rest as not started.
TEST_F(EngineRunConcurrencyTest, AnInterruptLetsTheCallsInFlightFinishAndStartsNoOther) {
  transport = std::make_shared<ScriptedTransport>([](const RecordedRequest&, size_t index) {
    if (index == 3) platform::term::RequestStop(SIGINT);
    return ScriptedTransport::Answer(200, R"({"status":"complete"})");
  });
  Run(Listing(10), 2);
  size_t calls = transport->requests().size();
  EXPECT_GE(calls, 4u);
  EXPECT_LE(calls, 5u);  // the fourth, and at most the one beside it
  EXPECT_EQ(StateFileRows().size(), calls);
  EXPECT_NE(log.find("SUMMARY::account " + kAccount + ": 10 use case(s), " + std::to_string(calls) +
                     " migrated, 0 partially migrated, 0 failed, 0 skipped as master copy, " +
                     std::to_string(10 - calls) + " not started (interrupted)"),
            std::string::npos)
      << log;
}

// Every attempt of a call failing: the call ends as failed after five attempts (the test's
// policy returns where the tool's ends the process), and the use case is recorded as failed.
TEST_F(EngineRunTest, ACallWithoutAnyAnswerIsRecordedAsFailed) {
  transport = std::make_shared<ScriptedTransport>(
      [](const RecordedRequest&, size_t) { return ScriptedTransport::Failure("connection reset"); });
  Run(Listing(1), 1);
  EXPECT_EQ(transport->requests().size(), 5u);
  EXPECT_NE(log.find("ERROR::Usecase: Use case 0 migration failed"), std::string::npos) << log;
  EXPECT_EQ(StateFileRows(), std::vector<std::string>{"u0"});
}

}  // namespace
}  // namespace tarnwick::op
