#include "op/registry/pg_registry.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cctype>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "op/registry/schema.h"
#include "platform/pg/connection.h"
#include "platform/concurrency/group_commit.h"
#include "platform/encoding/sha256.h"
#include "platform/pg/registry_url.h"

namespace tarnwick::op::registry {

namespace pg = platform::pg;

namespace {

bool Mentions(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// What the operator can do about a connection that failed, read from libpq's message.
std::string ConnectHint(const std::string& why) {
  if (Mentions(why, "password authentication failed") || Mentions(why, "no password supplied"))
    return "check the registry's user and password (in the URL, PGPASSWORD or ~/.pgpass)";
  if (Mentions(why, "certificate") || Mentions(why, "SSL") || Mentions(why, "ssl"))
    return "give the CA that signed the registry server's certificate (sslrootcert= in the URL or PGSSLROOTCERT), "
           "and a host name that the certificate names";
  if (Mentions(why, "does not exist"))
    return "check the database and user names in the URL (or PGDATABASE and PGUSER)";
  if (Mentions(why, "pg_hba.conf"))
    return "the registry server does not accept this user from this host: its pg_hba.conf needs an entry for it";
  return "check that PostgreSQL runs at the URL's host and port and accepts connections from this host";
}

const char* kRightsHint =
    "grant the run's role what the README's registry section lists (USAGE on the schema; SELECT, INSERT and "
    "UPDATE on its tables), or run once as the schema's owner";

platform::Error Refusal(std::string message, std::string hint) {
  return std::make_shared<RegistryRefusal>(std::move(message), std::move(hint));
}

// USAGE on the schema, without which nothing in it can be read; none missing while the schema
// does not exist yet (its first run makes it).
platform::Error MissingUsage(const pg::Connection& conn, const std::string& name, const std::string& schema) {
  auto usage = conn.Exec("SELECT to_regnamespace($1) IS NULL OR has_schema_privilege(to_regnamespace($1), 'USAGE')",
                         {schema});
  if (!usage) return usage.error();
  return usage->Text(0, 0) == "t" ? nullptr : platform::NewError("USAGE on schema " + name);
}

// The rights a run's statements need, each checked on its own: has_table_privilege with a list
// is true when any one of them is held.
platform::Error MissingRight(const pg::Connection& conn, const std::string& name, const std::string& schema,
                             bool realRun) {
  if (platform::Error err = MissingUsage(conn, name, schema)) return err;
  // A dry run keeps its outcomes and its audit records; a real run holds its accounts too.
  struct Need {
    const char* table;
    std::vector<const char*> rights;
  };
  std::vector<Need> needs = {{"outcomes", {"SELECT", "INSERT"}}, {"audit_records", {"SELECT", "INSERT"}}};
  if (realRun) {
    needs.push_back({"account_holders", {"SELECT", "INSERT", "UPDATE"}});
    needs.push_back({"fleet_accounts", {"SELECT", "INSERT", "UPDATE"}});
  }
  for (const auto& [table, rights] : needs) {
    for (const char* right : rights) {
      auto held = conn.Exec("SELECT has_table_privilege($1, $2)", {schema + "." + table, right});
      if (!held) return held.error();
      if (held->Text(0, 0) != "t") return platform::NewError(std::string(right) + " on " + name + "." + table);
    }
  }
  return nullptr;
}

std::string LockKey(const std::string& schemaName, const std::string& accountId) {
  return "tarnwick account " + schemaName + " " + accountId;
}

// One element of a PostgreSQL array literal: quoted, with its quotes and backslashes escaped,
// so any text (commas, braces, "NULL") stays that text.
std::string ArrayElement(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

struct PgRegistry::State {
  std::mutex mu;  // one statement at a time on the one connection
  // The first failure that stops the registry; null while it works. A lock of its own: a run
  // asks before each use case, and must not wait for a statement on its way.
  mutable std::mutex failMu;
  platform::Error failure;  // guarded by failMu
  platform::Error Fail(platform::Error err) {
    std::lock_guard lock(failMu);
    if (!failure) failure = err;
    return err;
  }
  // The locks this session holds, by key, with how often: PostgreSQL's advisory locks are taken
  // again by the session that holds them, so a claim must not count them as free.
  std::map<std::string, int> held;
  pg::Connection conn;
  std::string shown;
  std::string name;    // the schema's name as given
  std::string schema;  // quoted for statements
  Holder self;
  std::string auditHead;  // the hash of the last audit record kept; guarded by mu
  // What a run sends for each use case (its audit records, its outcome row) takes a round trip;
  // what the run's threads send while one is on its way goes together in the next, so a slow
  // registry costs a use case about one round trip (its intent record's), not one per thread.
  std::unique_ptr<platform::concurrency::GroupCommit<std::string>> audit;       // record drafts
  std::unique_ptr<platform::concurrency::GroupCommit<OutcomeRow>> outcomes;

  // One statement for the rows, in their order; the error names the first row's use case.
  platform::Error InsertOutcomes(const std::vector<OutcomeRow>& rows);

  // Outcome rows are fleet state, not evidence (the audit trail is): no use case waits for its
  // row. A thread of the registry's own sends them as they come, a round trip's worth at a time.
  pg::Connection rowsConn;
  std::mutex rowsMu;
  std::condition_variable rowsWaiting;
  bool rowsQueued = false;  // guarded by rowsMu
  bool stopping = false;    // guarded by rowsMu
  std::thread rowSender;
  void SendRows() {
    std::unique_lock lock(rowsMu);
    for (;;) {
      rowsWaiting.wait(lock, [&] { return rowsQueued || stopping; });
      if (!rowsQueued && stopping) return;
      rowsQueued = false;
      lock.unlock();
      (void)outcomes->Flush();  // a failure stays in `failure`, which stops the run's new calls
      lock.lock();
    }
  }
};

PgRegistry::PgRegistry() : s_(std::make_unique<State>()) {
  State* s = s_.get();
  s_->audit = std::make_unique<platform::concurrency::GroupCommit<std::string>>([s](std::vector<std::string>& drafts) {
    // One line each (a record is JSON on one line): the registry's function chains them onto its
    // last record in this order, under the trail's lock, and returns the last one's hash.
    std::string lines;
    for (const auto& d : drafts) lines += (lines.empty() ? "" : "\n") + d;
    std::lock_guard lock(s->mu);
    auto kept = s->conn.Exec("SELECT " + s->schema + ".append_audits($1)", {lines});
    if (!kept) {
      platform::Error err = platform::NewError("the registry " + s->shown + " cannot keep an audit record: " +
                                               kept.error()->Error());
      return s->Fail(err);
    }
    s->auditHead = kept->Text(0, 0);
    return platform::Error();
  });
  s_->outcomes = std::make_unique<platform::concurrency::GroupCommit<OutcomeRow>>([s](std::vector<OutcomeRow>& rows) {
    return s->InsertOutcomes(rows);
  });
}
PgRegistry::~PgRegistry() {
  {
    std::lock_guard lock(s_->rowsMu);
    s_->stopping = true;
  }
  s_->rowsWaiting.notify_all();
  if (s_->rowSender.joinable()) s_->rowSender.join();  // sends what is still queued first
  (void)s_->audit->Flush();  // audit records nobody waited for (after a failure, none is sent)
}
const std::string& PgRegistry::shownURL() const { return s_->shown; }

class RegistryHold : public AccountHold {
 public:
  RegistryHold(std::shared_ptr<PgRegistry> registry, std::string key) : registry_(std::move(registry)), key_(std::move(key)) {}
  ~RegistryHold() override { registry_->Release(key_); }

 private:
  std::shared_ptr<PgRegistry> registry_;
  std::string key_;
};

platform::Result<std::shared_ptr<PgRegistry>> PgRegistry::Open(const RegistrySettings& settings, Holder self) {
  std::shared_ptr<PgRegistry> r(new PgRegistry());
  r->s_->shown = pg::RedactedURL(settings.url);
  r->s_->name = settings.schema;
  r->s_->self = std::move(self);
  const std::string where = "the registry " + r->s_->shown;
  auto conn = pg::Connection::Open(settings.url);
  if (!conn) return std::unexpected(Refusal(where + " cannot be reached: " + conn.error()->Error(), ConnectHint(conn.error()->Error())));
  r->s_->conn = std::move(*conn);
  r->s_->schema = r->s_->conn.QuoteIdentifier(settings.schema);
  if (platform::Error err = MissingUsage(r->s_->conn, r->s_->name, r->s_->schema)) {
    return std::unexpected(Refusal(where + ": role " + r->s_->conn.User() + " lacks " + err->Error(), kRightsHint));
  }
  if (platform::Error err = UpgradeSchema(r->s_->conn, r->s_->name, r->s_->schema, settings.toolVersion)) {
    return std::unexpected(Refusal(where + ": " + err->Error(),
                                   "the schema is kept with --registry-schema (default tarnwick); see the README's "
                                   "registry section for the rights its first run needs"));
  }
  if (platform::Error err = MissingRight(r->s_->conn, r->s_->name, r->s_->schema, settings.realRun)) {
    return std::unexpected(Refusal(where + ": role " + r->s_->conn.User() + " lacks " + err->Error() +
                                       (settings.realRun ? ", which a real run needs" : ""),
                                   kRightsHint));
  }
  auto rows = pg::Connection::Open(settings.url);
  if (!rows) return std::unexpected(Refusal(where + " cannot be reached: " + rows.error()->Error(), ConnectHint(rows.error()->Error())));
  r->s_->rowsConn = std::move(*rows);
  return r;
}

platform::Result<std::unique_ptr<AccountHold>> PgRegistry::HoldAccount(const std::string& accountId) {
  const std::string key = LockKey(s_->name, accountId);
  std::lock_guard lock(s_->mu);
  auto taken = s_->conn.Exec("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {key});
  if (!taken) {
    platform::Error err = platform::NewError("the registry " + s_->shown + " failed: " + taken.error()->Error());
    auto pgErr = platform::FindInChain<pg::PgError>(taken.error());
    if (pgErr && pgErr->ConnectionLost()) s_->Fail(err);
    return std::unexpected(err);
  }
  if (taken->Text(0, 0) != "t") {
    auto holder = s_->conn.Exec("SELECT host, pid, operator, to_char(started_at AT TIME ZONE 'UTC', "
                             "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM " + s_->schema + ".account_holders WHERE account = $1",
                             {accountId});
    std::string who;
    if (holder && !holder->empty()) {
      who = " (host " + holder->Text(0, 0) + ", process " + holder->Text(0, 1) + ", operator " + holder->Text(0, 2) +
            ", since " + holder->Text(0, 3) + ")";
    }
    return std::unexpected(platform::NewError("account " + accountId + " is being migrated by another run" + who +
                                              "; none of its use cases is migrated by this one (registry lock, "
                                              "schema " + s_->name + ")"));
  }
  auto recorded = s_->conn.Exec(
      "INSERT INTO " + s_->schema + ".account_holders (account, run_id, operator, host, pid, started_at, backend_pid) "
      "VALUES ($1, $2, $3, $4, $5, now(), pg_backend_pid()) ON CONFLICT (account) DO UPDATE SET run_id = excluded.run_id, "
      "operator = excluded.operator, host = excluded.host, pid = excluded.pid, started_at = excluded.started_at, "
      "backend_pid = excluded.backend_pid",
      {accountId, s_->self.runId, s_->self.operatorName, s_->self.host, std::to_string(s_->self.pid)});
  if (!recorded) {
    (void)s_->conn.Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key});
    return std::unexpected(platform::NewError("the registry " + s_->shown + " cannot record this run as the holder of account " +
                                              accountId + ": " + recorded.error()->Error()));
  }
  ++s_->held[key];
  return std::unique_ptr<AccountHold>(new RegistryHold(shared_from_this(), key));
}

platform::Error PgRegistry::RecordOutcome(const OutcomeRow& row) {
  s_->outcomes->Add(row);
  {
    std::lock_guard lock(s_->rowsMu);
    s_->rowsQueued = true;
    if (!s_->rowSender.joinable()) s_->rowSender = std::thread([s = s_.get()] { s->SendRows(); });
  }
  s_->rowsWaiting.notify_one();
  return Failure();
}

platform::Error PgRegistry::Flush() { return s_->outcomes->Flush(); }

platform::Error PgRegistry::State::InsertOutcomes(const std::vector<OutcomeRow>& rows) {
  // Each column as one array parameter, the rows unnested side by side: one statement however
  // many rows, every value still a parameter.
  std::array<std::string, 8> columns;
  auto add = [](std::string& column, std::string_view element) {
    column += column.empty() ? "{" : ",";
    column += element;
  };
  for (const OutcomeRow& row : rows) {
    add(columns[0], ArrayElement(row.account));
    add(columns[1], ArrayElement(row.inventory));
    add(columns[2], ArrayElement(row.usecase));
    add(columns[3], ArrayElement(row.name));
    add(columns[4], ArrayElement(row.outcome));
    add(columns[5], ArrayElement(row.reason));
    add(columns[6], ArrayElement(row.answerSha256));
    add(columns[7], row.dryRun ? "true" : "false");
  }
  for (auto& c : columns) c += "}";
  // Their own connection, so a use case's intent record never waits behind rows; the sends are
  // one at a time already.
  auto inserted = rowsConn.Exec(
      "INSERT INTO " + schema + ".outcomes (run_id, account, inventory, usecase, name, outcome, reason, "
      "answer_sha256, dry_run, host, pid) SELECT $1, a, i, u, n, o, r, h, d, $2, $3 FROM unnest($4::text[], "
      "$5::text[], $6::text[], $7::text[], $8::text[], $9::text[], $10::text[], $11::boolean[]) "
      "WITH ORDINALITY AS t(a, i, u, n, o, r, h, d, k) ORDER BY k",
      {self.runId, self.host, std::to_string(self.pid), columns[0], columns[1], columns[2], columns[3], columns[4],
       columns[5], columns[6], columns[7]});
  if (inserted) return nullptr;
  std::string which = rows.size() == 1 ? "use case " + rows[0].usecase
                                       : std::to_string(rows.size()) + " use cases (" + rows[0].usecase + ", ...)";
  platform::Error err = platform::NewError("the registry " + shown + " cannot record the outcome of " + which + ": " +
                                           inserted.error()->Error());
  return Fail(err);
}

platform::Error PgRegistry::JoinFleet(const std::string& fleet, const std::vector<std::string>& accounts) {
  std::string joined;
  for (const auto& a : accounts) joined += (joined.empty() ? "" : "\n") + a;
  std::lock_guard lock(s_->mu);
  auto added = s_->conn.Exec("INSERT INTO " + s_->schema + ".fleet_accounts (fleet, account, position) "
                             "SELECT $1, a, n FROM unnest(string_to_array($2, E'\\n')) WITH ORDINALITY AS t(a, n) "
                             "ON CONFLICT (fleet, account) DO NOTHING",
                             {fleet, joined});
  if (added) return nullptr;
  return s_->Fail(
      platform::NewError("the registry " + s_->shown + " cannot take fleet " + fleet + ": " + added.error()->Error()));
}

platform::Result<std::optional<FleetClaim>> PgRegistry::ClaimNext(const std::string& fleet) {
  std::lock_guard lock(s_->mu);
  auto fail = [&](const platform::Error& why) {
    return std::unexpected(
        s_->Fail(platform::NewError("the registry " + s_->shown + " cannot claim an account of fleet " + fleet +
                                    ": " + why->Error())));
  };
  // In order, the first account that is not done and whose lock this session can take: held by
  // nobody, or by a claimer whose session has ended. Taken one at a time, so no lock is taken on
  // an account this process does not claim.
  const int batch = 64;
  for (int offset = 0;; offset += batch) {
    auto candidates = s_->conn.Exec("SELECT account FROM " + s_->schema + ".fleet_accounts WHERE fleet = $1 AND "
                                    "state IN ('open', 'claimed') ORDER BY position LIMIT $2 OFFSET $3",
                                    {fleet, std::to_string(batch), std::to_string(offset)});
    if (!candidates) return fail(candidates.error());
    if (candidates->empty()) return std::optional<FleetClaim>();
    for (int i = 0; i < candidates->size(); ++i) {
      const std::string account = candidates->Text(i, 0);
      const std::string key = LockKey(s_->name, account);
      if (s_->held.contains(key)) continue;  // this process runs it now
      auto taken = s_->conn.Exec("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {key});
      if (!taken) return fail(taken.error());
      if (taken->Text(0, 0) != "t") continue;
      // Finished by its last holder between the list and the lock: not this process's.
      auto claimed = s_->conn.Exec("UPDATE " + s_->schema + ".fleet_accounts SET state = 'claimed', host = $3, pid = $4, "
                                   "run_id = $5, claimed_at = now() WHERE fleet = $1 AND account = $2 AND "
                                   "state IN ('open', 'claimed')",
                                   {fleet, account, s_->self.host, std::to_string(s_->self.pid), s_->self.runId});
      if (claimed && claimed->Changed() == 1) {
        ++s_->held[key];
        return std::optional<FleetClaim>(FleetClaim{account, std::make_unique<RegistryHold>(shared_from_this(), key)});
      }
      (void)s_->conn.Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key});
      if (!claimed) return fail(claimed.error());
    }
    if (candidates->size() < batch) return std::optional<FleetClaim>();
  }
}

platform::Error PgRegistry::FinishClaim(const std::string& fleet, const std::string& account, bool failed) {
  // The account's rows first: a host that reads the fleet as finished finds them all.
  if (platform::Error err = Flush()) return err;
  std::lock_guard lock(s_->mu);
  auto done = s_->conn.Exec("UPDATE " + s_->schema + ".fleet_accounts SET state = $3, finished_at = now() "
                            "WHERE fleet = $1 AND account = $2",
                            {fleet, account, failed ? "failed" : "done"});
  if (done) return nullptr;
  return s_->Fail(platform::NewError("the registry " + s_->shown + " cannot record the end of account " + account +
                                     " in fleet " + fleet + ": " + done.error()->Error()));
}

uint64_t PgRegistry::QueueAudit(std::string draft) {
  // Its "prev" stays 64 zeros: the registry's function chains it onto its last record, in the
  // one order of every host.
  return s_->audit->Add(std::move(draft));
}

platform::Error PgRegistry::KeepAuditThrough(uint64_t number) { return s_->audit->Through(number); }

std::string PgRegistry::AuditHead() const {
  std::lock_guard lock(s_->mu);
  return s_->auditHead;
}

platform::Error PgRegistry::Failure() const {
  std::lock_guard lock(s_->failMu);
  return s_->failure;
}

void PgRegistry::Release(const std::string& key) {
  // The account's rows are kept before another run may take it (a failure stops this run anyway).
  (void)Flush();
  std::lock_guard lock(s_->mu);
  if (auto it = s_->held.find(key); it != s_->held.end() && --it->second == 0) s_->held.erase(it);
  (void)s_->conn.Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key});
}

}  // namespace tarnwick::op::registry

namespace tarnwick::op::registry {

namespace {

// A reader's own connection (registry status, audit verify), and whether the table it reads is
// there yet; refusals as Open's.
struct Reader {
  std::string where;   // "the registry <URL, masked>"
  pg::Connection conn;
  std::string schema;  // quoted for statements
  bool present = false;
};

platform::Result<Reader> OpenReader(const RegistrySettings& settings, const std::string& table) {
  Reader r;
  r.where = "the registry " + pg::RedactedURL(settings.url);
  auto conn = pg::Connection::Open(settings.url);
  if (!conn) {
    return std::unexpected(
        Refusal(r.where + " cannot be reached: " + conn.error()->Error(), ConnectHint(conn.error()->Error())));
  }
  r.conn = std::move(*conn);
  r.schema = r.conn.QuoteIdentifier(settings.schema);
  auto present = r.conn.Exec("SELECT to_regclass($1) IS NOT NULL", {r.schema + "." + table});
  if (!present) return std::unexpected(Refusal(r.where + ": " + present.error()->Error(), kRightsHint));
  r.present = present->Text(0, 0) == "t";
  return r;
}

}  // namespace

platform::Result<std::vector<AccountStatus>> ReadFleetStatus(const RegistrySettings& settings,
                                                             const std::string& account) {
  auto reader = OpenReader(settings, "outcomes");
  if (!reader) return std::unexpected(reader.error());
  if (!reader->present) return std::vector<AccountStatus>{};  // no run has kept anything yet
  const std::string& where = reader->where;
  const std::string& s = reader->schema;
  pg::Connection* conn = &reader->conn;
  // Each use case by its latest row; an account is running while the server process that
  // recorded itself as its holder still holds the account's advisory lock.
  auto rows = conn->Exec(
      "WITH latest AS (SELECT DISTINCT ON (account, inventory, usecase) account, outcome FROM " + s +
          ".outcomes WHERE ($1 = '' OR account = $1) ORDER BY account, inventory, usecase, id DESC), "
          "counts AS (SELECT account, "
          "count(*) FILTER (WHERE outcome IN ('migrated', 'master copy')) AS done, "
          "count(*) FILTER (WHERE outcome IN ('to migrate', 'not migrated by plan')) AS left_, "
          "count(*) FILTER (WHERE outcome IN ('failed', 'partially migrated')) AS failed "
          "FROM latest GROUP BY account), "
          "hosts AS (SELECT account, string_agg(DISTINCT host, ',' ORDER BY host) AS hosts FROM " + s +
          ".outcomes WHERE ($1 = '' OR account = $1) GROUP BY account), "
          "held AS (SELECT h.account, h.host FROM " + s + ".account_holders h JOIN pg_locks k ON k.pid = h.backend_pid "
          "AND k.locktype = 'advisory' AND k.granted AND k.objsubid = 1 "
          "AND ((k.classid::bigint << 32) | k.objid::bigint) = hashtextextended('tarnwick account ' || $2 || ' ' || h.account, 0) "
          "WHERE ($1 = '' OR h.account = $1)) "
          "SELECT a.account, coalesce(c.done, 0), coalesce(c.left_, 0), coalesce(c.failed, 0), held.host IS NOT NULL, "
          "coalesce(held.host, ''), coalesce(hosts.hosts, '') "
          "FROM (SELECT account FROM counts UNION SELECT account FROM held) a "
          "LEFT JOIN counts c USING (account) LEFT JOIN hosts USING (account) LEFT JOIN held USING (account) "
          "ORDER BY a.account",
      {account, settings.schema});
  if (!rows) return std::unexpected(Refusal(where + ": " + rows.error()->Error(), kRightsHint));
  std::vector<AccountStatus> out;
  for (int i = 0; i < rows->size(); ++i) {
    AccountStatus a;
    a.account = rows->Text(i, 0);
    a.done = std::stoll(rows->Text(i, 1));
    a.left = std::stoll(rows->Text(i, 2));
    a.failed = std::stoll(rows->Text(i, 3));
    a.running = rows->Text(i, 4) == "t";
    a.runningHost = rows->Text(i, 5);
    std::string hosts = rows->Text(i, 6);
    for (size_t start = 0; !hosts.empty() && start <= hosts.size();) {
      size_t comma = hosts.find(',', start);
      a.hosts.push_back(hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (a.running && std::find(a.hosts.begin(), a.hosts.end(), a.runningHost) == a.hosts.end())
      a.hosts.push_back(a.runningHost);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tarnwick::op::registry

namespace tarnwick::op::registry {

platform::Result<RegistryAuditVerdict> VerifyRegistryAudit(const RegistrySettings& settings, const std::string& head) {
  auto reader = OpenReader(settings, "audit_records");
  if (!reader) return std::unexpected(reader.error());
  if (!reader->present) return RegistryAuditVerdict{false, "no audit trail in schema " + settings.schema};
  const std::string& where = reader->where;
  const std::string& s = reader->schema;
  pg::Connection* conn = &reader->conn;
  auto rows = conn->Exec("SELECT seq, hash, record FROM " + s + ".audit_records ORDER BY seq");
  if (!rows) return std::unexpected(Refusal(where + ": " + rows.error()->Error(), kRightsHint));
  std::string text;
  for (int i = 0; i < rows->size(); ++i) {
    const std::string seq = rows->Text(i, 0);
    const std::string record = rows->Text(i, 2);
    if (seq != std::to_string(i + 1)) {
      return RegistryAuditVerdict{false, "row " + seq + ": rows are missing before it (expected row " +
                                             std::to_string(i + 1) + ")"};
    }
    if (platform::encoding::Sha256Hex(record) != rows->Text(i, 1))
      return RegistryAuditVerdict{false, "row " + seq + ": its record does not match its hash (changed since written)"};
    text += record + "\n";
  }
  AuditVerdict verdict = VerifyAuditLog(text, head);
  std::string said = AuditVerdictText(verdict);
  // The rows are numbered as the lines are, so verify's "line N" is row N.
  for (size_t at = said.find("line "); at != std::string::npos; at = said.find("line ", at + 1)) {
    if (at + 5 < said.size() && std::isdigit(static_cast<unsigned char>(said[at + 5]))) said.replace(at, 5, "row ");
  }
  return RegistryAuditVerdict{verdict.ok, said};
}

}  // namespace tarnwick::op::registry
