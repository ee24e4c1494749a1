// What an operator sees around a long run: the summary line, the live progress line on a
// terminal (and nothing of it elsewhere), a graceful interrupt, secrets from the environment
// and the completion scripts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/text.h"
#include "support/wait.h"

namespace tarnwick {
namespace {

using testing::Has;
using testing::kListingRoute;
using testing::kMigrateRoute;
using testing::ProcessResult;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::TempDir;

const std::string kOperatorAccount = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";

// `count` use cases "uc-0".. whose migrate calls each take `delay_ms`, plus `extra` use cases;
// `account_fields` (JSON members) go into the account.
SimScenario Scenario(int count, int delay_ms, const std::vector<SimUseCase>& extra = {},
                     const std::string& account_fields = "") {
  std::vector<SimUseCase> usecases;
  for (int i = 0; i < count; ++i)
    usecases.push_back({.id = "uc-" + std::to_string(i),
                        .name = "Use case " + std::to_string(i),
                        .models = {{.id = "m" + std::to_string(i)}},
                        .migrate = SimMigrate{.outcome = "complete", .delay_ms = delay_ms}});
  usecases.insert(usecases.end(), extra.begin(), extra.end());
  return {.api_keys = {"key"},
          .basic = {{"cid", "sec"}},
          .accounts = {{.id = kOperatorAccount,
                        .more = account_fields,
                        .inventories = {{.id = "inv", .usecases = usecases}}}}};
}

// The credentials come with each run, by flag or by environment, never from the test's.
class OperatorE2E : public testing::ToolTest {
 protected:
  OperatorE2E() {
    credentials = {};
    base_args = {"-a", kOperatorAccount};
    unset_env = {"TARNWICK_API_KEY", "TARNWICK_PASSWORD", "TARNWICK_CLIENT_SECRET"};
  }
  std::vector<std::string> Files(const std::string& ext) {
    return Reports(kOperatorAccount).Files(ext);
  }
  // The data rows of the one state file.
  std::vector<std::string> Rows() {
    std::string text = Reports(kOperatorAccount).StateFile();
    std::vector<std::string> rows;
    if (text.empty()) return rows;
    size_t start = text.find('\n') + 1;  // past the header
    for (size_t nl = text.find('\n', start); nl != std::string::npos; nl = text.find('\n', start)) {
      rows.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return rows;
  }
  // Options that send `signals` to the tool, 200 ms apart, once the simulator has seen `calls`
  // migrate calls; `seen` gets the number of calls at the first signal.
  testing::ProcessOptions SignalAfterCalls(const SimProcess& sim, int64_t calls,
                                           std::vector<int> signals, int64_t* seen) {
    testing::ProcessOptions o;
    o.on_start = [this, &sim, calls, signals, seen](int pid) {
      signaller = std::thread([&sim, calls, signals, seen, pid] {
        if (!testing::WaitWhileRunning(pid, [&] { return sim.Requests(kMigrateRoute) >= calls; })) return;
        *seen = sim.Requests(kMigrateRoute);
        for (size_t i = 0; i < signals.size(); ++i) {
          if (i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
          kill(pid, signals[i]);
        }
      });
    };
    return o;
  }
  void TearDown() override {
    if (signaller.joinable()) signaller.join();
  }
  std::thread signaller;
};

TEST_F(OperatorE2E, SummaryLinesOfDryAndRealRuns) {
  SimProcess sim(Scenario(
      2, 0,
      {{.id = "mc", .name = "Master", .data_model = "v2_mastercopy"},
       {.id = "part",
        .name = "Part",
        .models = {{.id = "p"}},
        .migrate = SimMigrate{.outcome = "incomplete", .errors = "[]"}},
       {.id = "bad",
        .name = "Bad",
        .migrate = SimMigrate{.outcome = "http_error", .http_status = 500, .body = "x"}}}));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();

  auto dry = Run(sim, {"-k", "key"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(
      Has(dry.err,
          " SUMMARY::account " + kOperatorAccount +
              ": 5 use case(s), 4 to migrate with 3 model(s), 1 skipped as master copy (dry run); "
              "state file: reports/" +
              kOperatorAccount + "/"))
      << dry.err;

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new state file second
  auto real = Run(sim, {"-k", "key", "--dry-run=false"});
  ASSERT_EQ(real.status, 0) << real.err;
  EXPECT_TRUE(
      Has(real.err,
          " SUMMARY::account " + kOperatorAccount +
              ": 5 use case(s), 2 migrated, 1 partially migrated, 1 failed, 1 skipped as master "
              "copy; state file: reports/" +
              kOperatorAccount + "/"))
      << real.err;
  // Nothing of the progress line reaches a pipe.
  EXPECT_FALSE(Has(real.err, "\x1b[K"));
  EXPECT_FALSE(Has(real.err, " in flight, ETA "));
}

// The terminal's text in pieces between line clears: every piece is either the progress line
// alone or whole log lines.
TEST_F(OperatorE2E, ProgressOnATerminalKeepsLogLinesWhole) {
  SimProcess sim(Scenario(30, 100));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  testing::ProcessOptions o;
  o.terminal = true;
  auto r = Run(sim, {"-k", "key", "--dry-run=false", "-z", "3"}, o);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string shown = r.err;
  for (size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at))
    shown.erase(at, 1);  // the terminal's own line ends
  const std::string clear = "\r\x1b[K";
  ASSERT_TRUE(Has(shown, clear + "account c3c3\u2026c3c3: ")) << shown;
  EXPECT_TRUE(shown.ends_with("\n") || shown.ends_with(clear)) << "the line is cleared at the end";
  int progress = 0, logs = 0;
  size_t start = 0;
  while (start <= shown.size()) {
    size_t next = shown.find(clear, start);
    std::string piece =
        shown.substr(start, next == std::string::npos ? std::string::npos : next - start);
    start = next == std::string::npos ? shown.size() + 1 : next + clear.size();
    if (piece.empty()) continue;
    if (piece.starts_with("account ")) {
      ++progress;
      EXPECT_FALSE(Has(piece, "\n")) << piece;
      EXPECT_TRUE(Has(piece, " done, ") && Has(piece, " failed, ") &&
                  Has(piece, " in flight, ETA "))
          << piece;
      continue;
    }
    logs += static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
    EXPECT_TRUE(piece.ends_with("\n")) << "a log line was cut: [" << piece << "]";
    for (size_t line = 0; line < piece.size(); line = piece.find('\n', line) + 1)
      EXPECT_TRUE(piece.compare(line, 2, "20") == 0)
          << "not a whole log line: [" << piece.substr(line) << "]";
  }
  EXPECT_GT(progress, 0);
  EXPECT_GT(logs, 30);  // 30 outcome lines and more
  EXPECT_TRUE(Has(shown, "SUCCESS::Usecase: Use case 29 successfully migrated\n"));
}

TEST_F(OperatorE2E, FirstInterruptFinishesCallsInFlightThenEnds130) {
  SimProcess sim(Scenario(12, 1500));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  // Once the first three have finished and the next three are on their way: the three after
  // those could only start 1.5 s later.
  int64_t sent_at_signal = -1;
  auto r = Run(sim, {"-k", "key", "--dry-run=false", "-z", "3"},
               SignalAfterCalls(sim, 6, {SIGINT}, &sent_at_signal));
  signaller.join();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_TRUE(
      Has(r.err,
          "Interrupt (SIGINT) received: no new use case will start; 3 use case(s) in flight will "
          "finish."))
      << r.err;
  EXPECT_TRUE(Has(r.err, "Interrupt again to stop at once.\n"));

  // No call started after the signal, every call that started finished with its row and its
  // whole answer file, and the summary tells what was left.
  int64_t calls = sim.Requests(kMigrateRoute);
  EXPECT_EQ(sent_at_signal, 6);
  EXPECT_EQ(calls, 6);
  auto rows = Rows();
  EXPECT_EQ(static_cast<int64_t>(rows.size()), calls);
  for (const auto& row : rows) EXPECT_TRUE(row.ends_with(",true,false,true")) << row;
  auto answers = Files(".json");
  EXPECT_EQ(static_cast<int64_t>(answers.size()), calls);
  for (const auto& f : answers)
    EXPECT_EQ(TempDir::Read(f), R"({"status":"complete","errors":null})");
  EXPECT_TRUE(Has(r.err, " migrated, 0 partially migrated, 0 failed, 0 skipped as master copy, " +
                             std::to_string(12 - calls) +
                             " not started (interrupted); state file: "))
      << r.err;
}

// Calls that wait between attempts are in flight too, and the interrupt line tells of them
// before the account's summary line closes the run.
TEST_F(OperatorE2E, InterruptLineCountsCallsBetweenAttemptsAndPrecedesTheSummary) {
  SimProcess sim(Scenario(0, 0,
                          {{.id = "d0",
                            .name = "Dropped 0",
                            .migrate = SimMigrate{.outcome = "complete", .drop_attempts = 4}},
                           {.id = "d1",
                            .name = "Dropped 1",
                            .migrate = SimMigrate{.outcome = "complete", .drop_attempts = 4}}}));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  int64_t sent_at_signal = -1;
  auto r = Run(sim, {"-k", "key", "--dry-run=false", "-z", "2"}, SignalAfterCalls(sim, 2, {SIGINT}, &sent_at_signal));
  signaller.join();
  EXPECT_EQ(r.status, 130) << r.err;
  size_t interrupt = r.err.find("Interrupt (SIGINT) received: no new use case will start; 2 use case(s) in flight");
  size_t summary = r.err.find("SUMMARY::");
  ASSERT_NE(interrupt, std::string::npos) << r.err;
  ASSERT_NE(summary, std::string::npos) << r.err;
  EXPECT_LT(interrupt, summary) << r.err;
}

TEST_F(OperatorE2E, SecondSignalEndsAtOnce) {
  SimProcess sim(Scenario(4, 20000));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  int64_t sent_at_signal = -1;
  auto r = Run(sim, {"-k", "key", "--dry-run=false", "-z", "2"},
               SignalAfterCalls(sim, 2, {SIGTERM, SIGTERM}, &sent_at_signal));
  signaller.join();
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_TRUE(
      Has(r.err,
          "Termination request (SIGTERM) received: no new use case will start; 2 use case(s) in "
          "flight will finish."))
      << r.err;
  EXPECT_TRUE(Rows().empty()) << "the calls in flight could not have finished";
}

// No use case can start from a listing that is still arriving when the interrupt comes, so the
// listing is abandoned at once: the run ends 130 long before the listing could have arrived,
// with no migrate call, and the summary line and the summary file say that the account was
// interrupted before its listing, which is no failure.
TEST_F(OperatorE2E, FirstInterruptAbandonsAListingStillArriving) {
  // About 60 KB at 500 bytes a second, in small writes: two minutes of listing.
  SimProcess sim(Scenario(190, 0, {}, R"("listing_bytes_per_second":500,"listing_piece_bytes":7)"));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::chrono::steady_clock::time_point signalled{};
  testing::ProcessOptions o;
  o.on_start = [this, &sim, &signalled](int pid) {
    signaller = std::thread([&sim, &signalled, pid] {
      for (int i = 0; i < 2400 && sim.Requests(kListingRoute) < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      signalled = std::chrono::steady_clock::now();
      kill(pid, SIGINT);
    });
  };
  auto r = Run(sim, {"-k", "key", "--dry-run=false", "--summary-file", dir / "summary.json"}, o);
  auto ended = std::chrono::steady_clock::now();
  signaller.join();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(sim.Requests(kListingRoute), 1);
  // Generous for a busy machine, and still far short of the listing's two minutes.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(ended - signalled).count(), 30)
      << "the interrupt waited for the listing";
  EXPECT_EQ(sim.Requests(kMigrateRoute), 0);
  EXPECT_TRUE(Files(".csv").empty()) << "no state file: the engine never ran";
  EXPECT_TRUE(Has(r.err, "Interrupt (SIGINT) received: no new use case will start; 0 use case(s) in flight"))
      << r.err;
  EXPECT_TRUE(Has(r.err, " SUMMARY::account " + kOperatorAccount + ": interrupted before its listing\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "Error processing HTTP request")) << r.err;
  EXPECT_EQ(r.out, "") << "no attempt line: the listing is not retried";

  auto summary = testing::ReadSummaryFile(dir / "summary.json");
  ASSERT_TRUE(summary.has_value()) << TempDir::Read(dir / "summary.json");
  EXPECT_EQ(summary->Find("outcome")->Text(), "interrupted");
  EXPECT_EQ(summary->Find("exit_status")->Text(), "130");
  ASSERT_EQ(summary->Find("accounts")->Items().size(), 1u);
  const auto& account = summary->Find("accounts")->Items()[0];
  EXPECT_EQ(account.Find("account")->Text(), kOperatorAccount);
  const auto* before_listing = account.Find("interrupted_before_listing");
  ASSERT_NE(before_listing, nullptr);
  EXPECT_TRUE(before_listing->AsBool());
  EXPECT_EQ(account.Find("error")->Text(), "") << "an interrupt is no failure";
  EXPECT_EQ(account.Find("listed")->Text(), "0");
}

TEST_F(OperatorE2E, SecretsFromTheEnvironmentChooseTheAuthenticatorAsFlagsWould) {
  SimProcess sim(Scenario(1, 0));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    int status;
    std::string line;
  } cases[] = {
      {{}, {{"TARNWICK_API_KEY", "key"}}, 0, "Authenticating using api key"},
      {{"-k", "key"},
       {{"TARNWICK_API_KEY", "wrong"}},
       0,
       "Authenticating using api key"},  // the flag wins
      {{"-i", "cid"},
       {{"TARNWICK_CLIENT_SECRET", "sec"}},
       0,
       "Authenticating using Basic Authentication"},
      {{"-i", "cid"},
       {{"TARNWICK_CLIENT_SECRET", ""}},
       1,
       "if any flags in the group [client-id client-secret] are set they must all be set; missing "
       "[client-secret]"},
  };
  for (const auto& c : cases) {
    testing::ProcessOptions o;
    o.env = c.env;
    auto r = Run(sim, c.flags, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.line)) << r.err;
    EXPECT_FALSE(Has(r.err, "wrong"));
  }
}

TEST(CompletionE2E, ScriptsPrintWithoutRequiredFlagsAndLoadInBash) {
  TempDir dir;
  auto bash = testing::RunTarnwick({"completion", "bash"});
  ASSERT_EQ(bash.status, 0) << bash.err;
  EXPECT_TRUE(Has(bash.out, "--filepath -f")) << bash.out;
  std::string script = dir.Write("tarnwick.bash", bash.out);
  auto syntax = testing::RunProcess({"/bin/bash", "-n", script});
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  auto loaded =
      testing::RunProcess({"/bin/bash", "-c", "source '" + script + "' && complete -p tarnwick"});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "complete -F _tarnwick tarnwick\n");
  // Completing after --filepath offers file names.
  dir.Write("accounts.txt", "");
  auto files = testing::RunProcess({"/bin/bash", "-c",
                                    "cd '" + dir.path() + "' && source '" + script +
                                        "' && COMP_WORDS=(tarnwick --filepath acc) COMP_CWORD=2 && "
                                        "_tarnwick && printf '%s\\n' \"${COMPREPLY[@]}\""});
  EXPECT_EQ(files.out, "accounts.txt\n") << files.err;

  // A boolean's value after "=", however bash splits the word.
  struct BoolCase {
    std::string words;
    int cword;
    std::string offered;
  };
  const BoolCase bools[] = {
      {"tarnwick --dry-run =", 2, "true\nfalse\n"},
      {"tarnwick --dry-run = f", 3, "false\n"},
      {"tarnwick -d = t", 3, "true\n"},
      {"tarnwick --dry-run=fa", 1, "--dry-run=false\n"},
  };
  for (const BoolCase& c : bools) {
    auto offered = testing::RunProcess({"/bin/bash", "-c",
                                        "source '" + script + "' && COMP_WORDS=(" + c.words + ") COMP_CWORD=" +
                                            std::to_string(c.cword) + " && _tarnwick && printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_EQ(offered.out, c.offered) << c.words << "\n" << offered.err;
  }

  for (const char* shell : {"zsh", "fish"}) {
    auto r = testing::RunTarnwick({"completion", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "filepath")) << shell;
    std::string path = std::string("/usr/bin/") + shell;
    if (std::filesystem::exists(path)) {  // checked where the shell is installed
      std::string file = dir.Write(std::string("tarnwick.") + shell, r.out);
      EXPECT_EQ(testing::RunProcess({path, "-n", file}).status, 0) << shell;
    }
  }
  // After "tarnwick audit" fish offers its one word, and after "audit verify" the log file and
  // --head, never a run's flags.
  if (std::filesystem::exists("/usr/bin/fish")) {
    const std::string fishScript = dir.Write("tarnwick.fish", testing::RunTarnwick({"completion", "fish"}).out);
    auto complete = [&](const std::string& line) {
      return testing::RunProcess({"/usr/bin/fish", "--no-config", "-c",
                                  "cd '" + dir.path() + "'; source '" + fishScript + "'; complete -C '" + line + "'"})
          .out;
    };
    EXPECT_EQ(complete("tarnwick audit "), "verify\tCheck the hash chain of an audit log\n");
    EXPECT_EQ(complete("tarnwick audit verify acc"), "accounts.txt\n");
    EXPECT_EQ(complete("tarnwick audit verify --"), "--head\tHash the log must hold\n");
    EXPECT_TRUE(Has(complete("tarnwick --"), "--dry-run\t")) << complete("tarnwick --");
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"completion"}, {"completion", "tcsh"}}) {
    auto r = testing::RunTarnwick(bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: usage: tarnwick completion SHELL, where SHELL is one of bash, zsh, fish\n");
  }
}

}  // namespace
}  // namespace tarnwick
