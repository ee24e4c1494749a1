// The registry's tests reach the PostgreSQL cluster that ctest starts for them
// (tests/support/registry-db, whose env file TARNWICK_TEST_REGISTRY names). Each test takes a
// database of its own, and roles of its own names, so tests run side by side without meeting.
#pragma once

#include <string>
#include <vector>

#include "platform/pg/connection.h"

namespace tarnwick::testing {

class RegistryDb {
 public:
  // A new database in the cluster; ok() is false (and error() says why) when there is none.
  RegistryDb();
  ~RegistryDb();
  RegistryDb(const RegistryDb&) = delete;
  RegistryDb& operator=(const RegistryDb&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A URL for the cluster's superuser in this database, over TCP on loopback (no TLS).
  std::string AdminURL() const { return URL(admin_user_, admin_password_); }
  // A URL for a user of this cluster in this database.
  std::string URL(const std::string& user, const std::string& password, const std::string& query = "") const;
  // The same over TLS, checked against the test CA with the host name "localhost".
  std::string VerifiedURL(const std::string& user, const std::string& password) const;
  // Runs a statement as the superuser in this database; a test failure when it fails.
  platform::pg::Rows Admin(const std::string& sql) const;
  // A new login role with a password, dropped with the database; its name is returned.
  std::string NewRole(const std::string& stem, const std::string& password);

  const std::string& database() const { return database_; }
  const std::string& port() const { return port_; }
  const std::string& ca() const { return ca_; }

 private:
  std::string host_, port_, admin_user_, admin_password_, ca_, database_, error_;
  std::vector<std::string> roles_;
  platform::pg::Connection admin_;  // in this database
};

}  // namespace tarnwick::testing
