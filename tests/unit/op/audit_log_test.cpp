// The audit log's chain as the writer makes it, and what verify finds in a log that was
// edited, cut, reordered or rewritten.
#include "op/audit_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/json/value.h"
#include "platform/sha256.h"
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
    prev = platform::Sha256Hex(line);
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
  EXPECT_NE(lines[1].find(platform::Sha256Hex(lines[0])), std::string::npos);
  EXPECT_NE(lines[2].find(platform::Sha256Hex(lines[1])), std::string::npos);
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
  EXPECT_EQ((*log)->Head(), platform::Sha256Hex(lines[0]));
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

TEST(AuditVerifyTest, FindsTheFirstBadLine) {
  TempDir dir;
  const std::string good = WrittenLog(dir, 4);
  const auto lines = Lines(good);
  const std::string head = platform::Sha256Hex(lines.back());
  auto edited = lines;
  edited[1].replace(edited[1].find("uc-1"), 4, "uc-9");
  const std::string rechained = Rechained(edited);

  struct Case {
    std::string name;
    std::string bytes;
    std::string head;
    bool ok;
    size_t line;
    std::string why;  // a part of it
  };
  const std::vector<Case> cases = {
      {"good", good, "", true, 0, ""},
      {"good with its head", good, "sha256:" + head, true, 0, ""},
      {"good with an earlier head, upper case", good, [&] {
         std::string h = platform::Sha256Hex(lines[1]);
         for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return h;
       }(), true, 0, ""},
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
      EXPECT_EQ(AuditVerdictText(v), "ok: " + std::to_string(Lines(c.bytes).size()) + " records") << c.name;
    } else if (c.line) {
      EXPECT_TRUE(AuditVerdictText(v).starts_with("line " + std::to_string(c.line) + ": ")) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::op
