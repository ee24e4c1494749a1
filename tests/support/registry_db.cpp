/*
 * Gives one test its own database in a PostgreSQL cluster that is already running. The constructor
 * reads the cluster's address and superuser from an env file, creates a randomly named database
 * through the "postgres" database, then keeps a second connection inside the new one for Admin and
 * NewRole. The first step that fails leaves its reason in the error text and ends the setup, so
 * check ok() before using anything else. The destructor connects afresh and drops the database,
 * then the roles.
 */
#include "support/registry_db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

namespace tarnwick::testing {

namespace {

// Splits each line at its first '=', so "a=b=c" gives "a" the value "b=c". Lines without '=' are
// skipped, a repeated key keeps its last value, and a file that cannot be opened gives an empty
// map.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  // Sixteen hex digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(gen()));
  return text;
}

}  // namespace

RegistryDb::RegistryDb() {
  const char* env = std::getenv("TARNWICK_TEST_REGISTRY");
  if (!env || !*env) {
    error_ = "TARNWICK_TEST_REGISTRY is not set (ctest sets it; the cluster comes from tests/support/registry-db)";
    return;
  }
  auto values = ReadEnvFile(env);
  host_ = values["host"];
  port_ = values["port"];
  admin_user_ = values["user"];
  admin_password_ = values["password"];
  ca_ = values["ca"];
  // operator[] above yields an empty string for a missing key, so an unreadable or incomplete file
  // ends here.
  if (port_.empty()) {
    error_ = std::string("no cluster described in ") + env;
    return;
  }
  auto cluster = platform::pg::Connection::Open(
      "postgresql://" + admin_user_ + ":" + admin_password_ + "@" + host_ + ":" + port_ + "/postgres");
  if (!cluster) {
    error_ = "the test cluster cannot be reached: " + cluster.error()->Error();
    return;
  }
  // Set before the database exists: the destructor takes a non-empty name as its cue to clean up,
  // and IF EXISTS covers a failed CREATE.
  database_ = "t_" + RandomSuffix();
  auto made = cluster->Exec("CREATE DATABASE " + database_);
  if (!made) {
    error_ = made.error()->Error();
    return;
  }
  auto admin = platform::pg::Connection::Open(AdminURL());
  if (!admin) {
    error_ = admin.error()->Error();
    return;
  }
  admin_ = std::move(*admin);
}

RegistryDb::~RegistryDb() {
  if (database_.empty()) return;
  // Replaces the test's own session with an empty connection before the drop.
  admin_ = platform::pg::Connection();
  auto cluster = platform::pg::Connection::Open(
      "postgresql://" + admin_user_ + ":" + admin_password_ + "@" + host_ + ":" + port_ + "/postgres");
  if (!cluster) return;
  (void)cluster->Exec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  // Roles go after the database, because PostgreSQL refuses to drop a role that still holds a
  // privilege, here the CONNECT granted by NewRole.
  for (const auto& role : roles_) (void)cluster->Exec("DROP ROLE IF EXISTS " + role);
}

std::string RegistryDb::URL(const std::string& user, const std::string& password, const std::string& query) const {
  std::string url = "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@" + host_ + ":" + port_ + "/" +
                    database_;
  return query.empty() ? url : url + "?" + query;
}

std::string RegistryDb::VerifiedURL(const std::string& user, const std::string& password) const {
  return "postgresql://" + user + ":" + password + "@localhost:" + port_ + "/" + database_ +
         "?sslmode=verify-full&sslrootcert=" + ca_;
}

platform::pg::Rows RegistryDb::Admin(const std::string& sql) const {
  auto rows = admin_.Exec(sql);
  // EXPECT, not ASSERT, so the test carries on and the caller gets empty rows.
  EXPECT_TRUE(rows.has_value()) << sql << ": " << (rows ? "" : rows.error()->Error());
  return rows ? *rows : platform::pg::Rows();
}

std::string RegistryDb::NewRole(const std::string& stem, const std::string& password) {
  // Roles belong to the whole cluster, not to one database, hence the random suffix.
  std::string role = stem + "_" + RandomSuffix();
  Admin("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  Admin("GRANT CONNECT ON DATABASE " + database_ + " TO " + role);
  roles_.push_back(role);
  return role;
}

}  // namespace tarnwick::testing
