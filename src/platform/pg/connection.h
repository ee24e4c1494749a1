// A PostgreSQL connection through libpq, held by RAII: the connection, a statement's result and a
// transaction each close themselves. Statements take their values as parameters only, never
// spliced into the text, so no value can change what a statement does.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::pg {

// A failure that PostgreSQL (or libpq) reported: its five-character SQLSTATE ("28P01" a wrong
// password, "42501" a missing right; "" when the connection itself failed) and its message.
class PgError : public ErrorValue {
 public:
  PgError(std::string sqlstate, std::string message) : sqlstate_(std::move(sqlstate)), message_(std::move(message)) {}
  std::string Error() const override { return message_; }
  const std::string& sqlstate() const { return sqlstate_; }
  // A connection failure or a lost connection ("08..."), as opposed to a statement's own error.
  bool ConnectionLost() const { return sqlstate_.empty() || sqlstate_.starts_with("08") || sqlstate_ == "57P01"; }

 private:
  std::string sqlstate_;
  std::string message_;
};

// The rows a statement returned, as texts; a NULL reads as nothing.
class Rows {
 public:
  Rows() = default;
  explicit Rows(PGresult* result) : result_(result, &PQclear) {}
  int size() const { return result_ ? PQntuples(result_.get()) : 0; }
  bool empty() const { return size() == 0; }
  std::optional<std::string> At(int row, int column) const;
  // The value or "" for NULL.
  std::string Text(int row, int column) const { return At(row, column).value_or(""); }
  // The number of rows a command changed ("UPDATE 3": 3).
  long Changed() const;

 private:
  std::shared_ptr<PGresult> result_;
};

// A statement's parameter: a text, or NULL.
using Param = std::optional<std::string>;

class Connection {
 public:
  // Connects with a libpq connection string or postgres:// URL, the libpq environment (PGHOST,
  // PGPASSWORD, PGSSLMODE, ~/.pgpass, ...) filling what it leaves out. Connecting waits at
  // most `connectTimeoutSeconds` unless the string or PGCONNECT_TIMEOUT says otherwise.
  static Result<Connection> Open(const std::string& conninfo, int connectTimeoutSeconds = 10);

  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one statement with its parameters ($1, $2, ...).
  Result<Rows> Exec(std::string_view sql, const std::vector<Param>& params = {}) const;

  // Runs statements that take no value, separated by ";" (a schema step's DDL).
  Result<Rows> ExecScript(const std::string& sql) const;

  bool Ok() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }
  // What the connection reached: host (or socket folder), port, user, database, and whether
  // the link is encrypted.
  std::string Host() const { return conn_ ? PQhost(conn_.get()) : ""; }
  std::string Port() const { return conn_ ? PQport(conn_.get()) : ""; }
  std::string User() const { return conn_ ? PQuser(conn_.get()) : ""; }
  std::string Database() const { return conn_ ? PQdb(conn_.get()) : ""; }
  bool Encrypted() const { return conn_ && PQsslInUse(conn_.get()) == 1; }
  // An identifier (a schema's name) quoted for a statement's text, where no parameter can go.
  std::string QuoteIdentifier(std::string_view name) const;

 private:
  explicit Connection(PGconn* conn) : conn_(conn, &PQfinish) {}
  // A statement's result as rows, or its error (a lost connection said as libpq says it).
  Result<Rows> Outcome(PGresult* result) const;
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_{nullptr, &PQfinish};
};

// BEGIN now; ROLLBACK when it ends without Commit(), so a failure part-way changes nothing.
class Transaction {
 public:
  static Result<Transaction> Begin(const Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Error Commit();

 private:
  explicit Transaction(const Connection* conn) : conn_(conn) {}
  const Connection* conn_;
};

}  // namespace tarnwick::platform::pg
