// The registry URL's rule: a password goes only over TLS or to this machine, judged on what libpq
// will use (the URL, else PGHOST and PGSSLMODE), and it never shows in a message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pg/registry_url.h"

namespace tarnwick::platform::pg {
namespace {

struct EnvGuard {
  explicit EnvGuard(std::vector<std::pair<const char*, const char*>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name, value, 1); else unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(RegistryURLTest, PlainOnlyToThisMachine) {
  struct Case {
    std::string url;
    const char* pghost;
    const char* pgsslmode;
    bool accepted;
  };
  const Case cases[] = {
      {"postgres://u:pw@localhost/db", nullptr, nullptr, true},
      {"postgresql://u:pw@127.0.0.1:5433/db", nullptr, nullptr, true},
      {"postgresql://u:pw@[::1]/db", nullptr, nullptr, true},
      {"postgresql:///db?host=/run/postgresql", nullptr, nullptr, true},
      {"postgresql:///db", nullptr, nullptr, true},                     // libpq's default socket
      {"postgresql:///db", "db.example", nullptr, false},               // the host from PGHOST counts
      {"postgresql:///db", "db.example", "verify-full", true},
      {"postgres://u:pw@db.example/x", nullptr, nullptr, false},
      {"postgres://u:pw@db.example/x?sslmode=prefer", nullptr, nullptr, false},  // may fall back to plain
      {"postgres://u:pw@db.example/x?sslmode=require", nullptr, nullptr, true},
      {"postgres://u:pw@db.example/x?sslmode=verify-full", nullptr, nullptr, true},
      {"postgres://u:pw@db.example/x", nullptr, "verify-ca", true},
      {"postgres://u:pw@db.example/x?sslmode=disable", nullptr, "verify-full", false},  // the URL wins
      {"postgres://u:pw@localhost,db.example/x", nullptr, nullptr, false},  // every host of a list
      {"postgres://u:pw@127.0.0.1.example/x", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EnvGuard env({{"PGHOST", c.pghost}, {"PGSSLMODE", c.pgsslmode}, {"PGHOSTADDR", nullptr}});
    Error err = CheckURL(c.url, "--registry");
    EXPECT_EQ(err == nullptr, c.accepted) << c.url << " " << (err ? err->Error() : "accepted");
    if (err) {
      EXPECT_EQ(err->Error().find(":pw@"), std::string::npos) << err->Error();
    }
  }
}

TEST(RegistryURLTest, WhatIsNoPostgreSQLURLIsRefusedNamingTheFlag) {
  EnvGuard env({{"PGHOST", nullptr}, {"PGSSLMODE", nullptr}});
  for (const char* url : {"mysql://h/db", "host=localhost dbname=x", "http://127.0.0.1/", ""}) {
    Error err = CheckURL(url, "--registry");
    ASSERT_NE(err, nullptr) << url;
    EXPECT_TRUE(err->Error().starts_with("--registry \"")) << err->Error();
  }
  Error bad = CheckURL("postgresql://h/db?nosuchkeyword=1", "--registry");
  ASSERT_NE(bad, nullptr);
  EXPECT_NE(bad->Error().find("cannot be read"), std::string::npos) << bad->Error();
}

TEST(RegistryURLTest, PasswordsAreMaskedWhereverTheURLHoldsThem) {
  EXPECT_EQ(RedactedURL("postgresql://u:s3cret@h:5432/db"), "postgresql://u:***@h:5432/db");
  EXPECT_EQ(RedactedURL("postgresql://h/db?password=s3cret&sslmode=require"),
            "postgresql://h/db?password=***&sslmode=require");
  EXPECT_EQ(RedactedURL("postgresql://u:a@h/db?sslmode=require&password=b"),
            "postgresql://u:***@h/db?sslmode=require&password=***");
  EXPECT_EQ(RedactedURL("postgresql://h/db?nopassword=x"), "postgresql://h/db?nopassword=x");
  EXPECT_EQ(RedactedURL("postgresql://u@h/db"), "postgresql://u@h/db");
}

// libpq quotes what it cannot read (the whole URL, or the token it stopped at): the refusal
// masks the password there too, as written and as libpq decodes it.
TEST(RegistryURLTest, ARefusalOfAURLLibpqCannotReadNeverShowsItsPassword) {
  EnvGuard env({{"PGHOST", nullptr}, {"PGSSLMODE", nullptr}});
  struct Case {
    const char* url;
    const char* password;
  } cases[] = {
      {"postgresql://u:s3cr3tpw@[::1/db", "s3cr3tpw"},                       // libpq quotes the whole URL
      {"postgresql://u@h/db?password=s3cr%zzpw&sslmode=require", "s3cr%zzpw"},  // it quotes the bad token
      {"postgresql://u:s3%41cret@[h/db", "s3Acret"},                          // decoded, as libpq reads it
      {"postgresql://u:s3cr%zz@x@h/db", "s3cr%zz"},  // libpq's user information ends at the first @
  };
  for (const auto& c : cases) {
    Error err = CheckURL(c.url, "--registry");
    ASSERT_NE(err, nullptr) << c.url;
    EXPECT_NE(err->Error().find("cannot be read"), std::string::npos) << err->Error();
    EXPECT_EQ(err->Error().find(c.password), std::string::npos) << err->Error();
  }
  EXPECT_EQ(MaskPasswords("in \"postgresql://u:pw@h\" and pw", "postgresql://u:pw@h"), "in \"postgresql://u:***@h\" and ***");
}

}  // namespace
}  // namespace tarnwick::platform::pg
