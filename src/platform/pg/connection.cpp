/*
 * Runs SQL over one libpq connection and turns each outcome into either rows or an error value.
 * Open builds the connection from keyword arrays; Exec and ExecScript then pass their raw results
 * to Outcome, which takes ownership and sorts rows from failures. Errors carry a SQLSTATE, left
 * empty when the link itself failed, and PgError::ConnectionLost relies on that. A Transaction
 * borrows its Connection by pointer, so the connection must outlive it and stay where it is.
 */
#include "platform/pg/connection.h"
#include "platform/pg/registry_url.h"

#ifdef TARNWICK_NO_NSS
#include "platform/pg/own_lookups.h"
#endif

#include <cstdlib>
#include <string>

namespace tarnwick::platform::pg {

namespace {

// libpq's messages end with a line break and may hold several lines ("FATAL: ...\nDETAIL:").
std::string OneLine(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return s;
}

// libpq tries a host again without TLS (sslmode prefer) or at its next address, and says the
// same failure once for each try: it is said once.
std::string ConnectFailure(const PGconn* conn) {
  std::string text = OneLine(PQerrorMessage(conn));
  const std::string_view start = "connection to server ";
  // The search starts at 1 to skip the prefix at 0 and find a second report. For "connection to
  // server X connection to server X", the two halves match and one is returned; differing halves
  // are kept whole.
  size_t second = text.find(start, 1);
  if (text.starts_with(start) && second != std::string::npos) {
    std::string first = text.substr(0, second);
    while (!first.empty() && first.back() == ' ') first.pop_back();
    if (text.substr(second) == first) return first;
  }
  return text;
}

Error ResultError(const PGresult* result, const PGconn* conn) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = primary ? OneLine(primary) : OneLine(PQerrorMessage(conn));
  if (message.empty()) message = "the registry sent no answer";
  return std::make_shared<PgError>(state ? state : "", std::move(message));
}

}  // namespace

std::optional<std::string> Rows::At(int row, int column) const {
  if (!result_ || row >= PQntuples(result_.get()) || column >= PQnfields(result_.get())) return std::nullopt;
  if (PQgetisnull(result_.get(), row, column)) return std::nullopt;
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

long Rows::Changed() const {
  if (!result_) return 0;
  const char* n = PQcmdTuples(result_.get());
  // libpq gives an empty string for commands that count no rows, which reads as 0.
  return n && *n ? std::strtol(n, nullptr, 10) : 0;
}

Result<Connection> Connection::Open(const std::string& conninfo, int connectTimeoutSeconds) {
  // The given string is expanded in place of "dbname", so whatever it says wins over the
  // defaults before it; the environment fills only what neither says.
  std::string timeout = std::to_string(connectTimeoutSeconds);
  // Both arrays only borrow their strings, so timeout, conninfo and the looked-up options must
  // live until the connect call returns.
  std::vector<const char*> keys, values;
  // A keyword passed here would beat the environment, so the default is left out when
  // PGCONNECT_TIMEOUT is set.
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keys.push_back("connect_timeout");
    values.push_back(timeout.c_str());
  }
  keys.push_back("application_name");
  values.push_back("tarnwick");
  keys.push_back("dbname");
  values.push_back(conninfo.c_str());
#ifdef TARNWICK_NO_NSS
  // After the string, so it fills in only what the string and the environment leave out.
  auto own = OwnLookups(conninfo, connectTimeoutSeconds);
  if (!own) return std::unexpected(own.error());
  for (const ConnectOption& o : *own) {
    keys.push_back(o.key.c_str());
    values.push_back(o.value.c_str());
  }
#endif
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Connection conn(PQconnectdbParams(keys.data(), values.data(), 1));
  // Null means libpq could not allocate; other failures return an object that holds the message
  // and still needs PQfinish, which conn does.
  if (!conn.conn_) return std::unexpected(std::make_shared<PgError>("", "out of memory"));
  if (PQstatus(conn.conn_.get()) != CONNECTION_OK) {
    return std::unexpected(std::make_shared<PgError>("", MaskPasswords(ConnectFailure(conn.conn_.get()), conninfo)));
  }
  return conn;
}

Result<Rows> Connection::Exec(std::string_view sql, const std::vector<Param>& params) const {
  if (!conn_) return std::unexpected(std::make_shared<PgError>("", "no connection"));
  // libpq needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return Outcome(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                              nullptr, nullptr, 0));
}

Result<Rows> Connection::Outcome(PGresult* result) const {
  // Wrapped first, so every return path clears the result; the raw pointer stays valid below while
  // rows lives.
  Rows rows(result);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
  // Checked before the result's own fields, so a dropped link yields an empty SQLSTATE.
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    return std::unexpected(std::make_shared<PgError>("", OneLine(PQerrorMessage(conn_.get()))));
  }
  return std::unexpected(ResultError(result, conn_.get()));
}

Result<Rows> Connection::ExecScript(const std::string& sql) const {
  if (!conn_) return std::unexpected(std::make_shared<PgError>("", "no connection"));
  // Unlike PQexecParams, PQexec accepts several statements; it returns only the last result and
  // stops at the first failure.
  return Outcome(PQexec(conn_.get(), sql.c_str()));
}

std::string Connection::QuoteIdentifier(std::string_view name) const {
  if (!conn_) return "";
  char* quoted = PQescapeIdentifier(conn_.get(), name.data(), name.size());
  if (!quoted) return "";
  // The text includes its surrounding quotes, with inner ones doubled: a"b becomes "a""b". An
  // empty return means failure.
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

Result<Transaction> Transaction::Begin(const Connection& conn) {
  auto begun = conn.Exec("BEGIN");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) (void)conn_->Exec("ROLLBACK");
}

Error Transaction::Commit() {
  const Connection* conn = conn_;
  // Cleared before COMMIT is sent, so the destructor sends no ROLLBACK afterwards and a second
  // Commit gets an error.
  conn_ = nullptr;
  if (!conn) return NewError("the transaction has ended");
  auto done = conn->Exec("COMMIT");
  return done ? nullptr : done.error();
}

}  // namespace tarnwick::platform::pg
