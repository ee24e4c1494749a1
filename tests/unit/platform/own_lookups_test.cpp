// The static release's own lookups before libpq connects: which hosts get an address, in which
// place of the list, and a name that finds none.
#include "platform/pg/own_lookups.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/identity/identity.h"

namespace tarnwick::platform::pg {
namespace {

// The environment's libpq variables, cleared for a test and put back after it.
class OwnLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PGHOST", "PGHOSTADDR", "PGUSER"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : {"PGHOST", "PGHOSTADDR", "PGUSER"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  static std::string Option(const std::vector<ConnectOption>& options, const std::string& key) {
    for (const auto& o : options)
      if (o.key == key) return o.value;
    return "<none>";
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// localhost's addresses as /etc/hosts gives them (every machine has the name there), for the
// expected lists: "L" in a case stands for each of them.
std::vector<std::string> Localhost() {
  auto found = LookUpAddresses("localhost", 10);
  EXPECT_TRUE(found.has_value());
  return found ? *found : std::vector<std::string>{};
}

TEST_F(OwnLookupsTest, EachNamedHostBecomesOneEntryPerAddressInItsPlaceOfTheList) {
  const std::vector<std::string> local = Localhost();
  ASSERT_FALSE(local.empty());
  for (const auto& a : local) EXPECT_TRUE(a.starts_with("127.") || a == "::1") << a;
  auto expand = [&](const std::string& pattern, const std::string& fill) {  // "L" -> one entry per address
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t comma = pattern.find(',', start);
      std::string part = pattern.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::string add;
      if (part == "L") {
        for (size_t i = 0; i < local.size(); ++i) add += (i ? "," : "") + (fill == "addr" ? local[i] : fill);
      } else {
        add = part;
      }
      out += (start ? "," : "") + add;
      if (comma == std::string::npos) return out;
      start = comma + 1;
    }
  };
  struct Case {
    std::string conninfo, pghost;
    std::string host, hostaddr, port;  // "<none>": not added
  } cases[] = {
      {"postgresql://u@localhost:5432/db", "", "L", "L", "<none>"},
      {"postgresql://u@127.0.0.1:5432/db", "", "<none>", "<none>", "<none>"},
      {"postgresql://u@[::1]:5432/db", "", "<none>", "<none>", "<none>"},
      {"postgresql://u@/db?host=/var/run/postgresql", "", "<none>", "<none>", "<none>"},
      {"postgresql://u@/db", "", "<none>", "<none>", "<none>"},  // libpq's default socket
      {"host=localhost,/tmp,127.0.0.1 user=u", "", "L,/tmp,127.0.0.1", "L,,127.0.0.1", "<none>"},
      {"host=/tmp,localhost port=5001,5002 user=u", "", "/tmp,L", ",L", "5001,P"},
      {"host=localhost,127.0.0.1 port=5432 user=u", "", "L,127.0.0.1", "L,127.0.0.1", "<none>"},  // one port for all
      {"postgresql://u@localhost/db?hostaddr=127.0.0.2", "", "<none>", "<none>", "<none>"},  // the caller's address stands
      {"postgresql://u@/db", "localhost", "L", "L", "<none>"},  // PGHOST fills the URL's gap
  };
  for (const auto& c : cases) {
    if (!c.pghost.empty()) setenv("PGHOST", c.pghost.c_str(), 1);
    auto options = OwnLookups(c.conninfo, 10);
    unsetenv("PGHOST");
    ASSERT_TRUE(options.has_value()) << c.conninfo << ": " << options.error()->Error();
    EXPECT_EQ(Option(*options, "host"), c.host == "<none>" ? c.host : expand(c.host, "localhost")) << c.conninfo;
    EXPECT_EQ(Option(*options, "hostaddr"), c.hostaddr == "<none>" ? c.hostaddr : expand(c.hostaddr, "addr")) << c.conninfo;
    std::string port = c.port;
    if (port == "5001,P") port = "5001," + expand("L", "5002");
    EXPECT_EQ(Option(*options, "port"), port) << c.conninfo;
    EXPECT_EQ(Option(*options, "user"), "<none>") << c.conninfo;  // each names its user
  }
}

TEST_F(OwnLookupsTest, TheUserIsTheLocalUsersNameWhenNothingNamesOne) {
  const std::string me = identity::UserName(geteuid());
  if (me.empty()) GTEST_SKIP() << "this user has no name in the user database";
  auto options = OwnLookups("postgresql://127.0.0.1/db", 10);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(Option(*options, "user"), me);
  setenv("PGUSER", "someone", 1);
  options = OwnLookups("postgresql://127.0.0.1/db", 10);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(Option(*options, "user"), "<none>");  // libpq takes PGUSER itself
}

TEST_F(OwnLookupsTest, ANameNoServerAnswersForIsRefusedNamingItWithinTheTime) {
  // A name server on loopback that never answers: the lookup gives up at its deadline.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto address = LookUpAddresses("registry.tarnwick.invalid", 1, "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  close(fd);
  ASSERT_FALSE(address.has_value());
  EXPECT_EQ(address.error()->Error(),
            "could not translate host name \"registry.tarnwick.invalid\" to address: no answer in 1 s");
}

}  // namespace
}  // namespace tarnwick::platform::pg
