// The migration engine in a dry run, whose log lines and state-file rows are written many at a
// time: the same lines as one write each would give, in the same order, all of them out before
// the summary line, also when an interrupt ends the run early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "op/usecaseMigration.h"
#include "platform/strfmt.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"
#include "support/capture.h"
#include "support/fake_client.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace tarnwick::op::engine_dry_run_test {
namespace {

using testing::ScriptedTransport;

const std::string kDryRunAccount = "d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1";
constexpr size_t kLogPrefixSize = 20;  // "2025/11/12 21:00:45 "

// Whether a log line starts with its time prefix, "2025/11/12 21:00:45 ".
bool HasTimePrefix(const std::string& line) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Use cases named with a fixed width, so every log line of one kind has the same length;
// every seventh is a master copy.
std::vector<UsecaseMigrationData> DryRunListing(int count) {
  std::vector<UsecaseMigrationData> usecases(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& u = usecases[static_cast<size_t>(i)];
    u.Id = "u" + std::to_string(i);
    u.Name = platform::Sprintf("Use case %05d", i);
    u.InventoryId = "inv";
    u.DataModel = i % 7 == 3 ? "v1 mastercopy" : "v1";
  }
  return usecases;
}

// The log message and the state-file row each use case gets, written out by hand.
std::string ExpectedLogMessage(int i) {
  std::string name = platform::Sprintf("Use case %05d", i);
  return i % 7 == 3 ? "INFO::Usecase " + name + " is tagged as master copy. Skipping migration"
                    : "INFO::Usecase " + name + " to be migrated";
}
std::string ExpectedRow(int i) {
  std::string name = platform::Sprintf("Use case %05d", i);
  return name + ",u" + std::to_string(i) + ",inv," + (i % 7 == 3 ? "true,0,0,false" : "false,0,0,true") +
         ",false,false";
}

class EngineDryRunTest : public ::testing::Test {
 public:
  void TearDown() override {
    platform::term::SetStderrHooks({});
    platform::term::ResetForTest();
  }

  // Runs a dry run of the engine with `threads` tasks, keeping the messages of its log lines
  // (each checked for its time prefix) and the rows of its state file.
  void DryRun(const std::vector<UsecaseMigrationData>& usecases, int64_t threads) {
    auto transport = std::make_shared<ScriptedTransport>(
        [](const testing::RecordedRequest&, size_t) { return ScriptedTransport::Failure("a dry run makes no call"); });
    auto client = testing::MakeClient("https://svc", std::make_shared<testing::FakeAuthenticator>(), transport);
    MigrationOptions options;
    options.dryRun = true;
    options.threadCount = threads;
    testing::CaptureOutput capture;
    EXPECT_EQ(migrateAllUsecases(kDryRunAccount, usecases, options, *client), nullptr);
    capture.Stop();
    EXPECT_TRUE(transport->requests().empty());

    std::istringstream err(capture.err());
    for (std::string line; std::getline(err, line);) {
      ASSERT_TRUE(HasTimePrefix(line)) << line;
      messages.push_back(line.substr(kLogPrefixSize));
    }
    EXPECT_TRUE(capture.err().ends_with("\n"));

    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/reports/" + kDryRunAccount)) {
      std::ifstream in(entry.path());
      std::string header;
      std::getline(in, header);
      EXPECT_EQ(header + "\n", StateFileHeader());
      for (std::string row; std::getline(in, row);) rows.push_back(row);
    }
  }

  // The use cases' own log messages, in log order.
  std::vector<std::string> UsecaseMessages() const {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m.starts_with("INFO::Usecase ")) out.push_back(m);
    return out;
  }

  std::vector<std::string> messages;
  std::vector<std::string> rows;

 private:
  testing::TempDir dir_;
  testing::ScopedWorkingDirectory cwd_{dir_.path()};
};

// One task: the use cases' lines and rows are exactly those of the listing, in listing order,
// between the engine's opening lines and its summary. 3000 use cases make about 190 KB of log
// and 150 KB of rows, so both are written in several pieces.
TEST_F(EngineDryRunTest, OneTaskWritesTheSameLinesInListingOrder) {
  constexpr int kCount = 3000;
  DryRun(DryRunListing(kCount), 1);
  std::vector<std::string> wantMessages, wantRows;
  for (int i = 0; i < kCount; ++i) {
    wantMessages.push_back(ExpectedLogMessage(i));
    wantRows.push_back(ExpectedRow(i));
  }
  ASSERT_EQ(messages.size(), kCount + 3u);
  EXPECT_TRUE(messages[0].starts_with("creating reports folder in current directory: reports/")) << messages[0];
  EXPECT_TRUE(messages[1].starts_with("creating migration state file: reports/")) << messages[1];
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 2, messages.end() - 1), wantMessages);
  EXPECT_TRUE(messages.back().starts_with("SUMMARY::account " + kDryRunAccount + ": 3000 use case(s), 2571 to migrate"))
      << messages.back();
  EXPECT_EQ(rows, wantRows);
}

// Four tasks: every line and every row once and whole, every use case line before the summary.
TEST_F(EngineDryRunTest, SeveralTasksWriteEveryLineOnceBeforeTheSummary) {
  constexpr int kCount = 3000;
  DryRun(DryRunListing(kCount), 4);
  std::vector<std::string> wantMessages, wantRows;
  for (int i = 0; i < kCount; ++i) {
    wantMessages.push_back(ExpectedLogMessage(i));
    wantRows.push_back(ExpectedRow(i));
  }
  ASSERT_EQ(messages.size(), kCount + 3u);
  EXPECT_TRUE(messages.back().starts_with("SUMMARY::account " + kDryRunAccount)) << messages.back();
  std::vector<std::string> gotMessages(messages.begin() + 2, messages.end() - 1);
  std::sort(gotMessages.begin(), gotMessages.end());
  std::sort(wantMessages.begin(), wantMessages.end());
  EXPECT_EQ(gotMessages, wantMessages);
  std::sort(rows.begin(), rows.end());
  std::sort(wantRows.begin(), wantRows.end());
  EXPECT_EQ(rows, wantRows);
}

// The first write to standard error from inside a task stops the run, as an interrupt would.
// That write is the first full piece of log lines: every use case up to the one whose line did
// not fit has run, and the lines and rows still pending then are written before the summary.
TEST_F(EngineDryRunTest, AnInterruptLosesNoPendingLineOrRow) {
  platform::term::SetStderrHooks({.before = [] {
                                    if (UsecasesInFlight() > 0) platform::term::RequestStop(SIGINT);
                                  },
                                  .after = {},
                                  .around_stdout = false});
  constexpr int kCount = 3000;
  std::vector<UsecaseMigrationData> usecases = DryRunListing(kCount);
  for (auto& u : usecases) u.DataModel = "v1";  // one kind of line, so one line length
  DryRun(usecases, 1);

  // A line: prefix, "INFO::Usecase ", the name, " to be migrated", the line break.
  const size_t lineSize = kLogPrefixSize + 14 + 14 + 15 + 1;
  const size_t started = 64 * 1024 / lineSize + 1;
  std::vector<std::string> want;
  for (size_t i = 0; i < started; ++i) want.push_back(platform::Sprintf("INFO::Usecase Use case %05zu to be migrated", i));
  EXPECT_EQ(UsecaseMessages(), want);
  EXPECT_EQ(rows.size(), started);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "SUMMARY::account " + kDryRunAccount + ": 3000 use case(s), " + std::to_string(started) +
                                 " to migrate with 0 model(s), 0 skipped as master copy (dry run), " +
                                 std::to_string(kCount - started) + " not started (interrupted); state file: " +
                                 messages[1].substr(std::string("creating migration state file: ").size()));
}

}  // namespace
}  // namespace tarnwick::op::engine_dry_run_test
