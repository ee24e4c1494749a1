#include "op/registry/pg_registry.h"

#include <string_view>
#include <vector>

#include "op/registry/schema.h"
#include "platform/pg/connection.h"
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
  if (!realRun) return nullptr;
  for (const char* table : {"account_holders"}) {
    for (const char* right : {"SELECT", "INSERT", "UPDATE"}) {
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

}  // namespace

struct PgRegistry::State {
  std::mutex mu;  // one statement at a time on the one connection
  pg::Connection conn;
  std::string shown;
  std::string name;    // the schema's name as given
  std::string schema;  // quoted for statements
  Holder self;
};

PgRegistry::PgRegistry() : s_(std::make_unique<State>()) {}
PgRegistry::~PgRegistry() = default;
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
  return r;
}

platform::Result<std::unique_ptr<AccountHold>> PgRegistry::HoldAccount(const std::string& accountId) {
  const std::string key = LockKey(s_->name, accountId);
  std::lock_guard lock(s_->mu);
  auto taken = s_->conn.Exec("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {key});
  if (!taken) return std::unexpected(platform::NewError("the registry " + s_->shown + " failed: " + taken.error()->Error()));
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
      "INSERT INTO " + s_->schema + ".account_holders (account, run_id, operator, host, pid, started_at) "
      "VALUES ($1, $2, $3, $4, $5, now()) ON CONFLICT (account) DO UPDATE SET run_id = excluded.run_id, "
      "operator = excluded.operator, host = excluded.host, pid = excluded.pid, started_at = excluded.started_at",
      {accountId, s_->self.runId, s_->self.operatorName, s_->self.host, std::to_string(s_->self.pid)});
  if (!recorded) {
    (void)s_->conn.Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key});
    return std::unexpected(platform::NewError("the registry " + s_->shown + " cannot record this run as the holder of account " +
                                              accountId + ": " + recorded.error()->Error()));
  }
  return std::unique_ptr<AccountHold>(new RegistryHold(shared_from_this(), key));
}

void PgRegistry::Release(const std::string& key) {
  std::lock_guard lock(s_->mu);
  (void)s_->conn.Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key});
}

}  // namespace tarnwick::op::registry
