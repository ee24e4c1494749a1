// The registry against a real PostgreSQL: its schema made once and refused when newer, the
// rights a run needs checked before it starts, and one hold per account across connections
// (each connection standing for another host), freed when the holder ends or its connection
// goes.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "op/registry/pg_registry.h"
#include "op/registry/schema.h"
#include "support/registry_db.h"
#include "platform/json/write.h"
#include "platform/pg/connection.h"
#include "platform/pg/own_lookups.h"
#include "support/text.h"

namespace tarnwick::op::registry {
namespace {

using testing::Has;

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.ok()) << db.error(); }

  platform::Result<std::shared_ptr<PgRegistry>> Open(const std::string& url, bool realRun = true,
                                                     const std::string& host = "host-a", long pid = 100) {
    RegistrySettings s;
    s.url = url;
    s.toolVersion = "test";
    s.realRun = realRun;
    return PgRegistry::Open(s, Holder{"run-" + host, "operator", host, pid});
  }

  std::string Error(const platform::Result<std::shared_ptr<PgRegistry>>& r) {
    return r ? "<opened>" : r.error()->Error();
  }

  testing::RegistryDb db;
};

TEST_F(RegistryStoreTest, FirstRunsAtOnceMakeTheSchemaOnceAndANewerOneIsRefused) {
  std::vector<std::thread> runs;
  std::vector<std::string> errors(4);
  for (size_t i = 0; i < errors.size(); ++i)
    runs.emplace_back([&, i] { errors[i] = Error(Open(db.AdminURL())); });
  for (auto& t : runs) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "<opened>");
  auto versions = db.Admin("SELECT version, tool_version FROM tarnwick.schema_versions ORDER BY version");
  ASSERT_EQ(versions.size(), LatestSchemaVersion());
  EXPECT_EQ(versions.Text(0, 1), "test");

  db.Admin("INSERT INTO tarnwick.schema_versions (version, tool_version) VALUES (99, 'future')");
  std::string refused = Error(Open(db.AdminURL()));
  EXPECT_TRUE(Has(refused, "is at version 99, newer than this tool's " + std::to_string(LatestSchemaVersion())))
      << refused;
}

TEST_F(RegistryStoreTest, ARoleWithoutTheRightsOfARealRunIsRefusedNamingTheRight) {
  ASSERT_TRUE(Open(db.AdminURL()).has_value());  // the owner makes the schema
  std::string reader = db.NewRole("reader", "pw-reader");
  std::string stranger = db.NewRole("stranger", "pw-stranger");
  db.Admin("GRANT USAGE ON SCHEMA tarnwick TO " + reader);
  db.Admin("GRANT SELECT ON ALL TABLES IN SCHEMA tarnwick TO " + reader);
  std::string dry = Error(Open(db.URL(reader, "pw-reader"), /*realRun=*/false));
  EXPECT_TRUE(Has(dry, "role " + reader + " lacks INSERT on tarnwick.outcomes")) << dry;  // a dry run keeps outcomes
  db.Admin("GRANT INSERT ON tarnwick.outcomes, tarnwick.audit_records TO " + reader);
  EXPECT_TRUE(Open(db.URL(reader, "pw-reader"), false).has_value());
  std::string real = Error(Open(db.URL(reader, "pw-reader")));
  EXPECT_TRUE(Has(real, "role " + reader + " lacks INSERT on tarnwick.account_holders, which a real run needs")) << real;
  std::string none = Error(Open(db.URL(stranger, "pw-stranger"), false));
  EXPECT_TRUE(Has(none, "lacks USAGE on schema tarnwick")) << none;

  // Nobody but the schema's owner may make it: a role that meets none is told why.
  db.Admin("DROP SCHEMA tarnwick CASCADE");
  std::string create = Error(Open(db.URL(reader, "pw-reader"), false));
  EXPECT_TRUE(Has(create, "must be created to version")) << create;
  EXPECT_TRUE(Has(create, "permission denied")) << create;
}

TEST_F(RegistryStoreTest, AnAccountIsHeldByOneConnectionAtATimeAndFreedWhenItsHolderEnds) {
  auto a = Open(db.AdminURL(), true, "host-a", 111);
  auto b = Open(db.AdminURL(), true, "host-b", 222);
  ASSERT_TRUE(a && b);
  auto held = (*a)->HoldAccount("acct-1");
  ASSERT_TRUE(held.has_value()) << held.error()->Error();
  auto refused = (*b)->HoldAccount("acct-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(Has(refused.error()->Error(),
                  "account acct-1 is being migrated by another run (host host-a, process 111, operator operator, since "))
      << refused.error()->Error();
  EXPECT_TRUE((*b)->HoldAccount("acct-2").has_value());  // another account is free

  held->reset();  // the run of the account ended
  auto next = (*b)->HoldAccount("acct-1");
  ASSERT_TRUE(next.has_value());
  // A holder whose connection ends (its host crashed) frees the account at once.
  a->reset();
  EXPECT_FALSE((*Open(db.AdminURL(), true, "host-c", 333))->HoldAccount("acct-1").has_value());
  next->reset();
  b->reset();
  EXPECT_TRUE((*Open(db.AdminURL(), true, "host-c", 333))->HoldAccount("acct-1").has_value());
}

// The fleet's state: each use case counts by its latest outcome in any run, an account is running
// only while a run holds it, and every host that ran it is named.
TEST_F(RegistryStoreTest, TheFleetsStateCountsEachUseCaseByItsLatestOutcome) {
  auto a = Open(db.AdminURL(), true, "host-a", 1);
  auto b = Open(db.AdminURL(), true, "host-b", 2);
  ASSERT_TRUE(a && b);
  auto row = [](std::string account, std::string usecase, std::string outcome) {
    return OutcomeRow{account, "inv", usecase, "Name", outcome, "", "", outcome == "to migrate"};
  };
  for (const auto& r : {row("acct-1", "u1", "to migrate"), row("acct-1", "u2", "to migrate"),
                        row("acct-1", "u3", "master copy"), row("acct-1", "u1", "migrated"),
                        row("acct-1", "u2", "failed"), row("acct-2", "u1", "to migrate")})
    ASSERT_EQ((*a)->RecordOutcome(r), nullptr);
  ASSERT_EQ((*b)->RecordOutcome(row("acct-1", "u2", "partially migrated")), nullptr);
  auto held = (*b)->HoldAccount("acct-2");
  ASSERT_TRUE(held.has_value());

  RegistrySettings settings;
  settings.url = db.AdminURL();
  auto status = ReadFleetStatus(settings, "");
  ASSERT_TRUE(status.has_value()) << status.error()->Error();
  ASSERT_EQ(status->size(), 2u);
  const AccountStatus& one = (*status)[0];
  EXPECT_EQ(one.account, "acct-1");
  EXPECT_EQ(one.done, 2);    // u1 migrated, u3 a master copy
  EXPECT_EQ(one.left, 0);
  EXPECT_EQ(one.failed, 1);  // u2, partially migrated at last
  EXPECT_FALSE(one.running);
  EXPECT_EQ(one.hosts, (std::vector<std::string>{"host-a", "host-b"}));
  const AccountStatus& two = (*status)[1];
  EXPECT_EQ(two.left, 1);
  EXPECT_TRUE(two.running);
  EXPECT_EQ(two.runningHost, "host-b");

  held->reset();
  auto after = ReadFleetStatus(settings, "acct-2");
  ASSERT_TRUE(after && after->size() == 1u);
  EXPECT_FALSE((*after)[0].running);
}

// The audit trail: appends from two hosts make one chain, plain changes are refused, and a
// superuser's update or delete (the triggers bypassed) fails verify naming the row.
TEST_F(RegistryStoreTest, TheAuditTrailIsOneChainThatNamesAChangedOrMissingRow) {
  auto a = Open(db.AdminURL(), true, "host-a", 1);
  auto b = Open(db.AdminURL(), true, "host-b", 2);
  ASSERT_TRUE(a && b);
  std::vector<std::thread> hosts;
  for (auto* r : {&*a, &*b})
    hosts.emplace_back([r] {
      for (int i = 0; i < 20; ++i) {
        uint64_t n = (*r)->QueueAudit(AuditRecordLine(kAuditGenesis, "note", [&](platform::json::Writer& w) {
          w.Key("i");
          w.Int(i);
        }));
        ASSERT_EQ((*r)->KeepAuditThrough(n), nullptr);
      }
    });
  for (auto& t : hosts) t.join();
  RegistrySettings settings;
  settings.url = db.AdminURL();
  auto verdict = VerifyRegistryAudit(settings, "");
  ASSERT_TRUE(verdict.has_value()) << verdict.error()->Error();
  EXPECT_TRUE(verdict->ok) << verdict->text;
  EXPECT_EQ(verdict->text, "ok: 40 records");
  const std::string head = db.Admin("SELECT hash FROM tarnwick.audit_records WHERE seq = 40").Text(0, 0);
  EXPECT_TRUE(VerifyRegistryAudit(settings, head)->ok);

  // A plain update or delete is refused by the table itself.
  auto conn = platform::pg::Connection::Open(db.AdminURL());
  ASSERT_TRUE(conn.has_value());
  EXPECT_FALSE(conn->Exec("UPDATE tarnwick.audit_records SET record = record WHERE seq = 3").has_value());
  EXPECT_FALSE(conn->Exec("DELETE FROM tarnwick.audit_records WHERE seq = 40").has_value());

  // A superuser turns the triggers off for the session: each change is still found.
  ASSERT_TRUE(conn->Exec("SET session_replication_role = replica").has_value());
  ASSERT_TRUE(conn->Exec("UPDATE tarnwick.audit_records SET record = replace(record, '\"note\"', '\"note!\"') "
                         "WHERE seq = 7").has_value());
  auto changed = VerifyRegistryAudit(settings, head);
  EXPECT_FALSE(changed->ok);
  EXPECT_EQ(changed->text, "row 7: its record does not match its hash (changed since written)");
  ASSERT_TRUE(conn->Exec("UPDATE tarnwick.audit_records SET hash = encode(sha256(convert_to(record, 'UTF8')), 'hex') "
                         "WHERE seq = 7").has_value());
  auto rehashed = VerifyRegistryAudit(settings, head);
  EXPECT_FALSE(rehashed->ok);
  EXPECT_TRUE(rehashed->text.starts_with("row 8: ")) << rehashed->text;
  ASSERT_TRUE(conn->Exec("DELETE FROM tarnwick.audit_records WHERE seq = 12").has_value());
  auto gap = VerifyRegistryAudit(settings, "");
  // The rows' numbers and hashes are checked before the chain: a missing row is named first.
  EXPECT_EQ(gap->text, "row 13: rows are missing before it (expected row 12)");
  ASSERT_TRUE(conn->Exec("DELETE FROM tarnwick.audit_records WHERE seq <= 11").has_value());
  auto cut = VerifyRegistryAudit(settings, "");
  EXPECT_EQ(cut->text, "row 13: rows are missing before it (expected row 1)") << cut->text;
}

// Rows that threads record at once go in shared statements, as arrays: every text arrives as it
// was, whatever quotes, commas, braces or backslashes it holds, each row exactly once.
TEST_F(RegistryStoreTest, OutcomesRecordedAtOnceFromManyThreadsArriveWholeAndOnce) {
  auto r = Open(db.AdminURL(), /*realRun=*/false);
  ASSERT_TRUE(r.has_value()) << Error(r);
  const std::vector<std::string> awkward = {"", "a,b", "{x}", "say \"hi\"", "back\\slash", "NULL", "line\nbreak",
                                            "ünïcode ✓"};
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        OutcomeRow row{"acct", "inv", "uc-" + std::to_string(t) + "-" + std::to_string(i),
                       awkward[static_cast<size_t>(i) % awkward.size()], "failed",
                       awkward[static_cast<size_t>(i + t) % awkward.size()], "", true};
        EXPECT_EQ((*r)->RecordOutcome(row), nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ((*r)->Flush(), nullptr);  // rows go on the registry's own thread: waited for here
  auto rows = db.Admin("SELECT usecase, name, reason, dry_run FROM tarnwick.outcomes ORDER BY usecase");
  ASSERT_EQ(rows.size(), kThreads * kEach);
  for (int k = 0; k < rows.size(); ++k) {
    const std::string uc = rows.Text(k, 0);
    int t = std::stoi(uc.substr(3)), i = std::stoi(uc.substr(uc.rfind('-') + 1));
    EXPECT_EQ(rows.Text(k, 1), awkward[static_cast<size_t>(i) % awkward.size()]) << uc;
    EXPECT_EQ(rows.Text(k, 2), awkward[static_cast<size_t>(i + t) % awkward.size()]) << uc;
    EXPECT_EQ(rows.Text(k, 3), "t");
  }
}

// The static release hands libpq the address it looked up itself beside the name: TLS is still
// verified against the name, so a certificate for another name is refused at the same address.
TEST_F(RegistryStoreTest, AnAddressLookedUpByTheToolStillVerifiesTheServerByName) {
  const std::string role = db.NewRole("tls", "pw-tls");
  const std::string url = db.VerifiedURL(role, "pw-tls");  // localhost, sslmode=verify-full
  auto own = platform::pg::OwnLookups(url, 10);
  ASSERT_TRUE(own.has_value()) << own.error()->Error();
  std::string hostaddr, host;
  for (const auto& o : *own) {
    if (o.key == "hostaddr") hostaddr = o.value;
    if (o.key == "host") host = o.value;
  }
  ASSERT_FALSE(hostaddr.empty());
  auto conn = platform::pg::Connection::Open(url + "&host=" + host + "&hostaddr=" + hostaddr);
  ASSERT_TRUE(conn.has_value()) << conn.error()->Error();
  EXPECT_TRUE(conn->Encrypted());
  EXPECT_EQ(conn->Host(), "localhost");

  std::string other = url;
  other.replace(other.find("@localhost:"), 11, "@registry.tarnwick.test:");
  std::string otherHosts = host;
  for (size_t at = otherHosts.find("localhost"); at != std::string::npos; at = otherHosts.find("localhost", at + 1))
    otherHosts.replace(at, 9, "registry.tarnwick.test");
  auto wrong = platform::pg::Connection::Open(other + "&host=" + otherHosts + "&hostaddr=" + hostaddr);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(Has(wrong.error()->Error(), "does not match host name \"registry.tarnwick.test\"")) << wrong.error()->Error();
}

}  // namespace
}  // namespace tarnwick::op::registry
