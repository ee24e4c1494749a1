#include "op/registry/schema.h"

#include <array>
#include <cctype>
#include <string_view>

namespace tarnwick::op::registry {

namespace pg = platform::pg;

namespace {

// Each step once, in order; "{s}" stands for the schema. A step is never edited once released:
// a change is a new step, so every registry goes through the same history.
constexpr std::array<std::string_view, 5> kSteps = {
    // 1: who holds each account's lock (the lock itself is a session advisory lock, which the
    // server drops when the holder's connection ends, however it ends).
    R"(CREATE TABLE {s}.account_holders (
         account text PRIMARY KEY,
         run_id text NOT NULL,
         operator text NOT NULL,
         host text NOT NULL,
         pid integer NOT NULL,
         started_at timestamptz NOT NULL))",
    // 2: every use case's outcome in every run, the fleet's state; and the holder's server
    // process, by which `registry status` tells an account held now from one held once.
    R"(CREATE TABLE {s}.outcomes (
         id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         run_id text NOT NULL,
         account text NOT NULL,
         inventory text NOT NULL,
         usecase text NOT NULL,
         name text NOT NULL,
         outcome text NOT NULL,
         reason text NOT NULL,
         answer_sha256 text NOT NULL,
         dry_run boolean NOT NULL,
         host text NOT NULL,
         pid integer NOT NULL,
         recorded_at timestamptz NOT NULL DEFAULT now());
       CREATE INDEX outcomes_by_usecase ON {s}.outcomes (account, inventory, usecase, id);
       ALTER TABLE {s}.account_holders ADD COLUMN backend_pid integer)",
    // 3: fleets, account files worked through by several processes: each account open, claimed
    // (held by its claimer's session lock, so a dead claimer's account is claimed again) or done.
    R"(CREATE TABLE {s}.fleet_accounts (
         fleet text NOT NULL,
         account text NOT NULL,
         position integer NOT NULL,
         state text NOT NULL DEFAULT 'open',
         host text,
         pid integer,
         run_id text,
         claimed_at timestamptz,
         finished_at timestamptz,
         PRIMARY KEY (fleet, account)))",
    // 4: the audit trail of every run on every host: the records of --audit-log, in one chain
    // whose order the append lock fixes, append-only (an update, a delete or a truncation is
    // refused; whoever turns that off still breaks the chain, which verify finds).
    R"(CREATE TABLE {s}.audit_records (
         seq bigint PRIMARY KEY,
         hash text NOT NULL,
         record text NOT NULL,
         recorded_at timestamptz NOT NULL DEFAULT now());
       CREATE FUNCTION {s}.audit_records_append_only() RETURNS trigger LANGUAGE plpgsql AS
         $$BEGIN RAISE EXCEPTION 'the audit records are append-only'; END$$;
       CREATE TRIGGER append_only BEFORE UPDATE OR DELETE ON {s}.audit_records
         FOR EACH ROW EXECUTE FUNCTION {s}.audit_records_append_only();
       CREATE TRIGGER append_only_truncate BEFORE TRUNCATE ON {s}.audit_records
         FOR EACH STATEMENT EXECUTE FUNCTION {s}.audit_records_append_only();
       -- One round trip per record: the record comes with 64 zeros as its "prev" (right after
       -- '{"prev":"'), and the server numbers it, puts the last record's hash in their place and
       -- keeps it, under a lock that every appender of this schema takes until its statement ends.
       CREATE FUNCTION {s}.append_audit(draft text) RETURNS text LANGUAGE plpgsql AS $$
       DECLARE
         last_seq bigint;
         last_hash text;
         kept text;
         kept_hash text;
       BEGIN
         PERFORM pg_advisory_xact_lock(hashtextextended('tarnwick audit ' || '{s}', 0));
         SELECT seq, hash INTO last_seq, last_hash FROM {s}.audit_records ORDER BY seq DESC LIMIT 1;
         IF last_seq IS NULL THEN
           last_seq := 0;
           last_hash := repeat('0', 64);
         END IF;
         kept := overlay(draft PLACING last_hash FROM 10 FOR 64);
         kept_hash := encode(sha256(convert_to(kept, 'UTF8')), 'hex');
         INSERT INTO {s}.audit_records (seq, hash, record) VALUES (last_seq + 1, kept_hash, kept);
         RETURN kept_hash;
       END $$)",
    // 5: several records in one call, chained in the order given (one line each: a record is
    // JSON on one line) under the trail's lock and inserted by one statement, so the records a
    // process writes at once share one round trip; returns the last one's hash.
    R"(CREATE FUNCTION {s}.append_audits(drafts text) RETURNS text LANGUAGE plpgsql AS $$
       DECLARE
         last_seq bigint;
         last_hash text;
         draft text;
         kept text;
         seqs bigint[] := '{}';
         hashes text[] := '{}';
         records text[] := '{}';
       BEGIN
         PERFORM pg_advisory_xact_lock(hashtextextended('tarnwick audit ' || '{s}', 0));
         SELECT seq, hash INTO last_seq, last_hash FROM {s}.audit_records ORDER BY seq DESC LIMIT 1;
         IF last_seq IS NULL THEN
           last_seq := 0;
           last_hash := repeat('0', 64);
         END IF;
         FOREACH draft IN ARRAY string_to_array(drafts, E'\n') LOOP
           kept := overlay(draft PLACING last_hash FROM 10 FOR 64);
           last_hash := encode(sha256(convert_to(kept, 'UTF8')), 'hex');
           last_seq := last_seq + 1;
           seqs := seqs || last_seq;
           hashes := hashes || last_hash;
           records := records || kept;
         END LOOP;
         INSERT INTO {s}.audit_records (seq, hash, record) SELECT * FROM unnest(seqs, hashes, records);
         RETURN last_hash;
       END $$)",
};

std::string WithSchema(std::string_view step, const std::string& schema) {
  std::string out(step);
  for (size_t at = out.find("{s}"); at != std::string::npos; at = out.find("{s}", at + schema.size()))
    out.replace(at, 3, schema);
  return out;
}

platform::Result<int> CurrentVersion(const pg::Connection& conn, const std::string& schema) {
  auto present = conn.Exec("SELECT to_regclass($1) IS NOT NULL", {schema + ".schema_versions"});
  if (!present) return std::unexpected(present.error());
  if (present->Text(0, 0) != "t") return 0;
  auto version = conn.Exec("SELECT coalesce(max(version), 0) FROM " + schema + ".schema_versions");
  if (!version) return std::unexpected(version.error());
  return std::stoi(version->Text(0, 0));
}

platform::Error Newer(const std::string& name, int version) {
  return platform::NewError("the registry's schema " + name + " is at version " + std::to_string(version) +
                            ", newer than this tool's " + std::to_string(LatestSchemaVersion()) +
                            ": use the tarnwick release that upgraded it, or a newer one");
}

platform::Error CannotUpgrade(const std::string& name, int from, const platform::Error& why) {
  std::string what = from == 0 ? "created" : "upgraded from version " + std::to_string(from);
  return platform::NewError("the registry's schema " + name + " must be " + what + " to version " +
                            std::to_string(LatestSchemaVersion()) + ", which this role may not do (" +
                            why->Error() + "); run once with a role that may create in the database");
}

}  // namespace

int LatestSchemaVersion() { return static_cast<int>(kSteps.size()); }

platform::Error UpgradeSchema(const pg::Connection& conn, const std::string& name, const std::string& schema,
                              const std::string& toolVersion) {
  auto seen = CurrentVersion(conn, schema);
  if (!seen) return seen.error();
  if (*seen > LatestSchemaVersion()) return Newer(name, *seen);
  if (*seen == LatestSchemaVersion()) return nullptr;  // nothing to write: a role without DDL rights passes

  auto tx = pg::Transaction::Begin(conn);
  if (!tx) return tx.error();
  // Two first runs at once: the second waits here, then finds the steps applied.
  auto locked = conn.Exec("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {"tarnwick schema " + name});
  if (!locked) return locked.error();
  for (std::string_view ddl : {std::string_view("CREATE SCHEMA IF NOT EXISTS {s}"),
                               std::string_view("CREATE TABLE IF NOT EXISTS {s}.schema_versions ("
                                                "version integer PRIMARY KEY, tool_version text NOT NULL, "
                                                "applied_at timestamptz NOT NULL DEFAULT now())")}) {
    auto made = conn.Exec(WithSchema(ddl, schema));
    if (!made) return CannotUpgrade(name, *seen, made.error());
  }
  auto current = CurrentVersion(conn, schema);
  if (!current) return current.error();
  if (*current > LatestSchemaVersion()) return Newer(name, *current);
  for (int v = *current + 1; v <= LatestSchemaVersion(); ++v) {
    auto applied = conn.ExecScript(WithSchema(kSteps[static_cast<size_t>(v - 1)], schema));
    if (!applied) return CannotUpgrade(name, *current, applied.error());
    auto recorded = conn.Exec("INSERT INTO " + schema + ".schema_versions (version, tool_version) VALUES ($1, $2)",
                              {std::to_string(v), toolVersion});
    if (!recorded) return CannotUpgrade(name, *current, recorded.error());
  }
  return tx->Commit();
}

}  // namespace tarnwick::op::registry
