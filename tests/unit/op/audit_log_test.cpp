// The audit log's chain as the writer makes it, and what verify finds in a log that was
// edited, cut, reordered or rewritten.
#include "op/audit_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/json/value.h"
#include "platform/encoding/sha256.h"
#include "support/temp_dir.h"

namespace tarnwick::op {
namespace {

using testing::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A log of `n` records made by the writer, as its bytes.
std::string WrittenLog(const TempDir& dir, int n, const std::string& name = "audit.jsonl") {
  auto log = AuditLog::Open(dir / name);
  EXPECT_TRUE(log.has_value());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ((*log)->Append("migrate", [i](platform::json::Writer& w) {
      w.Key("usecase_id"); w.String("uc-" + std::to_string(i));
    }), nullptr);
  }
  return TempDir::Read(dir / name);
}

// Rewrites every "prev" after an edit, as whoever can write the file could.
std::string Rechained(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::string prev(kAuditGenesis);
  for (std::string line : lines) {
    size_t at = line.find("\"prev\":\"") + 8;
    line.replace(at, 64, prev);
    prev = platform::encoding::Sha256Hex(line);
    out.push_back(line);
  }
  return Join(out);
}

TEST(AuditLogTest, RecordsChainFromZerosAndAcrossReopening) {
  TempDir dir;
  std::string first = WrittenLog(dir, 2);
  std::string both = WrittenLog(dir, 1);  // a second run appends to the same file
  auto lines = Lines(both);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("{\"prev\":\"" + std::string(kAuditGenesis) + "\",\"type\":\"migrate\""));
  EXPECT_NE(lines[1].find(platform::encoding::Sha256Hex(lines[0])), std::string::npos);
  EXPECT_NE(lines[2].find(platform::encoding::Sha256Hex(lines[1])), std::string::npos);
  EXPECT_TRUE(both.starts_with(first));
  EXPECT_TRUE(VerifyAuditLog(both).ok);
}

TEST(AuditLogTest, HeadIsTheHashOfTheLastRecordAndCloseEndsAppending) {
  TempDir dir;
  auto log = AuditLog::Open(dir / "a.jsonl");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ((*log)->Head(), "");
  ASSERT_EQ((*log)->Append("run_end", [](platform::json::Writer& w) { w.Key("exit_status"); w.Int(0); }), nullptr);
  auto lines = Lines(TempDir::Read(dir / "a.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ((*log)->Head(), platform::encoding::Sha256Hex(lines[0]));
  (*log)->Close();
  ASSERT_EQ((*log)->Append("migrate", [](platform::json::Writer&) {}), nullptr);
  EXPECT_EQ(Lines(TempDir::Read(dir / "a.jsonl")).size(), 1u);
}

TEST(AuditLogConcurrencyTest, AppendsFromTwoOpeningsOnTwoThreadsStayChained) {
  TempDir dir;
  auto a = AuditLog::Open(dir / "shared.jsonl");
  auto b = AuditLog::Open(dir / "shared.jsonl");  // as a second process would open it
  ASSERT_TRUE(a && b);
  auto work = [](std::shared_ptr<AuditLog> log) {
    for (int i = 0; i < 50; ++i) (void)log->Append("migrate", [](platform::json::Writer&) {});
  };
  std::thread t1(work, *a), t2(work, *b);
  t1.join();
  t2.join();
  auto verdict = VerifyAuditLog(TempDir::Read(dir / "shared.jsonl"));
  EXPECT_TRUE(verdict.ok) << AuditVerdictText(verdict);
  EXPECT_EQ(verdict.records, 100u);
}

// The threads of one run share syncs: every append still reports success only once its record
// is written, and no record is lost or unchained while others wait on a sync.
TEST(AuditLogConcurrencyTest, ThreadsOfOneOpeningShareSyncsAndLoseNoRecord) {
  TempDir dir;
  auto log = AuditLog::Open(dir / "run.jsonl");
  ASSERT_TRUE(log);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        if ((*log)->Append("migrate", [&](platform::json::Writer& w) {
              w.Key("thread"); w.Int(t);
              w.Key("call"); w.Int(i);
            }) != nullptr)
          ++failed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  auto bytes = TempDir::Read(dir / "run.jsonl");
  auto verdict = VerifyAuditLog(bytes, (*log)->Head());
  EXPECT_TRUE(verdict.ok) << AuditVerdictText(verdict);
  EXPECT_EQ(verdict.records, 320u);
}

// What follows a record (a state-file row) runs once, in record order, and Drain waits for it.
TEST(AuditLogConcurrencyTest, WhatFollowsARecordRunsInRecordOrderBeforeDrainReturns) {
  TempDir dir;
  auto log = AuditLog::Open(dir / "run.jsonl");
  ASSERT_TRUE(log);
  std::mutex mu;
  std::vector<std::string> followed;  // "thread/call", in the order the thens ran
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::string key = std::to_string(t) + "/" + std::to_string(i);
        (*log)->AppendThen("migrate", [&](platform::json::Writer& w) { w.Key("key"); w.String(key); },
                           [&, key](platform::Error err) {
                             EXPECT_EQ(err, nullptr);
                             std::lock_guard lock(mu);
                             followed.push_back(key);
                           });
      }
    });
  for (auto& t : threads) t.join();
  (*log)->Drain();
  std::vector<std::string> recorded;
  for (const auto& line : Lines(TempDir::Read(dir / "run.jsonl"))) {
    auto value = platform::json::Parse(line);
    ASSERT_TRUE(value);
    recorded.push_back(std::string(value->Find("key")->Text()));
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(followed, recorded);
  EXPECT_EQ(followed.size(), 320u);
}

TEST(AuditLogTest, OpenRefusesWhatCannotBeALog) {
  TempDir dir;
  EXPECT_FALSE(AuditLog::Open(dir / "no/such/dir/a.jsonl").has_value());
  EXPECT_FALSE(AuditLog::Open(dir.path()).has_value());
}

// A record after a last line that is not whole, or does not chain, could never verify: such a
// log is refused and left as it is.
TEST(AuditLogTest, OpenRefusesALogWhoseLastLineIsNoWholeChainedRecord) {
  TempDir dir;
  const auto lines = Lines(WrittenLog(dir, 3, "source.jsonl"));
  struct Case {
    std::string name;
    std::string bytes;
    std::string why;  // "" when the log is taken
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"whole", Join(lines), ""},
      {"one line", Join({lines[0]}), ""},
      {"cut short", Join(lines).substr(0, Join(lines).size() - 7), "is not a whole record (it has no line break"},
      {"not JSON", Join({lines[0], lines[1], "{\"prev\":\"0"}), "is not a whole record"},
      {"last line from elsewhere", Join({lines[0], lines[2]}), "does not chain onto the line before it"},
      {"first line not from zeros", Join({lines[1]}), "does not chain onto the line before it"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name + ".jsonl", c.bytes);
    auto log = AuditLog::Open(path, {"run", 1});
    if (c.why.empty()) {
      EXPECT_TRUE(log.has_value()) << c.name << ": " << log.error()->Error();
      continue;
    }
    ASSERT_FALSE(log.has_value()) << c.name;
    EXPECT_TRUE(log.error()->Error().starts_with("cannot append to " + path + ": its last line " + c.why))
        << c.name << ": " << log.error()->Error();
    EXPECT_EQ(TempDir::Read(path), c.bytes) << c.name;
  }
}

// Every record of a run names the run and its process, right after its type.
TEST(AuditLogTest, RecordsNameTheRunAndItsProcess) {
  TempDir dir;
  auto log = AuditLog::Open(dir / "a.jsonl", {"0123456789abcdef", 4242});
  ASSERT_TRUE(log);
  ASSERT_EQ((*log)->Append("intent", [](platform::json::Writer& w) { w.Key("attempt"); w.Int(1); }), nullptr);
  EXPECT_TRUE(Lines(TempDir::Read(dir / "a.jsonl"))[0].ends_with(
      R"(,"type":"intent","run":"0123456789abcdef","pid":4242,"attempt":1})"));
  const std::string id = NewAuditRunId();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, NewAuditRunId());
}

// An intent whose call has no outcome record after it is a call that may have changed the
// service unseen: verify names each, and the chain still holds.
TEST(AuditVerifyTest, NamesTheCallsWithNoRecordedOutcome) {
  TempDir dir;
  auto log = AuditLog::Open(dir / "a.jsonl", {"r1", 7});
  ASSERT_TRUE(log);
  auto record = [&](const char* type, const char* usecase, int attempt) {
    ASSERT_EQ((*log)->Append(type, [&](platform::json::Writer& w) {
      w.Key("account"); w.String("acc");
      w.Key("inventory_id"); w.String("inv");
      w.Key("usecase_id"); w.String(usecase);
      w.Key("attempt"); w.Int(attempt);
    }), nullptr);
  };
  record("intent", "u1", 1);
  record("migrate", "u1", 1);
  record("intent", "u2", 1);
  record("intent", "u3", 1);
  record("intent", "u3", 2);
  AuditVerdict v = VerifyAuditLog(TempDir::Read(dir / "a.jsonl"));
  EXPECT_TRUE(v.ok);
  ASSERT_EQ(v.unfinished.size(), 2u);
  EXPECT_EQ(AuditVerdictText(v),
            "ok: 5 records\n2 calls with no recorded outcome: use case u2 of inventory inv, account acc (line 3, run "
            "r1); use case u3 of inventory inv, account acc (line 5, run r1)");
}

// Appends to a log at `path` under a file-size limit until an append fails, and ends the process
// with 0 when the log failed closed as it must, else with a code that says what was wrong.
[[noreturn]] void AppendUntilFull(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{2000, 2000};
  setrlimit(RLIMIT_FSIZE, &limit);
  auto log = AuditLog::Open(path, {"r", 1});
  if (!log) std::_Exit(10);
  platform::Error err;
  int written = 0;
  while (!(err = (*log)->Append("migrate", [](platform::json::Writer& w) {
            w.Key("message"); w.String(std::string(300, 'x'));
          })))
    ++written;
  const std::string bytes = TempDir::Read(path);
  if (written == 0 || bytes.size() > 2000) std::_Exit(11);
  if (err->Error() != "cannot append to " + path + ": File too large") std::_Exit(12);
  if (!VerifyAuditLog(bytes).ok || VerifyAuditLog(bytes).records != static_cast<size_t>(written)) std::_Exit(13);
  if (!(*log)->Failure() || (*log)->Failure()->Error() != err->Error()) std::_Exit(14);
  if (!(*log)->Head().empty()) std::_Exit(15);
  platform::Error later = (*log)->Append("run_end", [](platform::json::Writer&) {});
  if (!later || later->Error() != err->Error() || TempDir::Read(path) != bytes) std::_Exit(16);
  std::_Exit(0);
}

// Fail closed: a record that cannot be written whole (a file-size limit here, a full disk
// alike) is cut off again, every later append fails with the first failure, and no head is
// presented, while the file still verifies. Run in a child process, whose file-size limit
// nothing else shares.
TEST(AuditLogDeathTest, ARecordThatCannotBeWrittenStopsTheLogAndLeavesItWhole) {
  TempDir dir;
  const std::string path = dir / "limited.jsonl";
  EXPECT_EXIT(AppendUntilFull(path), ::testing::ExitedWithCode(0), "");
}

TEST(AuditVerifyTest, FindsTheFirstBadLine) {
  TempDir dir;
  const std::string good = WrittenLog(dir, 4);
  const auto lines = Lines(good);
  const std::string head = platform::encoding::Sha256Hex(lines.back());
  auto edited = lines;
  edited[1].replace(edited[1].find("uc-1"), 4, "uc-9");
  const std::string rechained = Rechained(edited);

  struct Case {
    std::string name;
    std::string bytes;
    std::string head;
    bool ok;
    size_t line;
    std::string why;    // a part of it
    std::string after = {};  // with a head that is found: what the text says follows it
  };
  const std::vector<Case> cases = {
      {"good", good, "", true, 0, ""},
      {"good with its head", good, "sha256:" + head, true, 0, "", "; 0 after the given head"},
      {"good with an earlier head, upper case", good, [&] {
         std::string h = platform::encoding::Sha256Hex(lines[1]);
         for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return h;
       }(), true, 0, "", "; 2 after the given head"},
      {"empty", "", "", true, 0, ""},
      {"edited line", Join(edited), "", false, 3, "chain broken"},
      {"removed line", Join({lines[0], lines[2], lines[3]}), "", false, 2, "chain broken"},
      {"removed first line", Join({lines[1], lines[2], lines[3]}), "", false, 1, "first line"},
      {"reordered lines", Join({lines[0], lines[2], lines[1], lines[3]}), "", false, 2, "chain broken"},
      {"bad JSON", Join({lines[0], "{\"prev\":", lines[2]}), "", false, 2, "not valid JSON"},
      {"not an object", Join({"[1,2]"}), "", false, 1, "not a JSON object"},
      {"no prev", Join({"{\"type\":\"x\"}"}), "", false, 1, "no \"prev\""},
      {"empty line", good + "\n", "", false, 5, "empty line"},
      {"cut short", good.substr(0, good.size() - 10), "", false, 4, "no line break"},
      {"rechained after an edit", rechained, "", true, 0, ""},
      {"rechained after an edit, given the original head", rechained, head, false, 0, "no record has the head"},
      {"a head that is not hex", good, "xyz", false, 0, "not 64 hex digits"},
  };
  for (const auto& c : cases) {
    AuditVerdict v = VerifyAuditLog(c.bytes, c.head);
    EXPECT_EQ(v.ok, c.ok) << c.name << ": " << AuditVerdictText(v);
    EXPECT_EQ(v.line, c.line) << c.name;
    EXPECT_NE(v.why.find(c.why), std::string::npos) << c.name << ": " << v.why;
    if (c.ok) {
      EXPECT_EQ(AuditVerdictText(v), "ok: " + std::to_string(Lines(c.bytes).size()) + " records" + c.after)
          << c.name;
    } else if (c.line) {
      EXPECT_TRUE(AuditVerdictText(v).starts_with("line " + std::to_string(c.line) + ": ")) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::op
