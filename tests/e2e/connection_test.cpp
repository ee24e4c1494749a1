// How the tool reaches the service: over TLS unless the operator names a loopback plain-http
// address, and with a user agent of its own.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::connection_e2e {
namespace {

using testing::Has;
using testing::SimProcess;
using testing::TempDir;

const std::string A1 = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

std::string Scenario() {
  return R"({"credentials":{"api_keys":["key"]},"accounts":[{"id":")" + A1 +
         R"(","inventories":[{"id":"i","usecases":[{"id":"u1","name":"First"}]}]}]})";
}

class ConnectionE2E : public ::testing::Test {
 protected:
  TempDir dir;
};

// "127.0.0.1:PORT" used to go out as plain http, credentials and all; it now means https.
TEST_F(ConnectionE2E, ServerWithoutSchemeIsReachedOverTls) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  ASSERT_TRUE(sim.url().starts_with("https://")) << sim.url();
  const std::string bare = sim.url().substr(std::string("https://").size());
  auto r = testing::RunTarnwick({"-s", bare, "-v", "-k", "key", "-e", "fenrow", "-a", A1},
                                testing::ToolOptions(dir.path(), sim.url()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, "Vellix connection successful")) << r.out << r.err;
  EXPECT_GE(sim.Requests("GET /v1/aigov/inventories/ai_usecases/migrate"), 1);
}

// Plain http to a host off this machine is refused before any request: nothing is
// authenticated, no connection is proved, no attempt is made.
TEST_F(ConnectionE2E, PlainHttpToAnotherHostIsRefusedUpFront) {
  for (const std::string server : {"http://vellix.example.com:8080", "HTTP://user:S3CRET@vellix.example.com"}) {
    auto r = testing::RunTarnwick({"-s", server, "-k", "key", "-e", "fenrow", "-a", A1},
                                  testing::ToolOptions(dir.path(), "https://127.0.0.1:9"));
    EXPECT_EQ(r.status, 1) << server << "\n" << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: --server \"")) << r.err;
    EXPECT_TRUE(Has(r.err, "is plain HTTP, which would send the credentials unencrypted")) << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "S3CRET")) << r.out << r.err;
    EXPECT_EQ(r.out, "") << r.out;
    EXPECT_EQ(testing::Lines(r.err), 1u) << r.err;
  }
}

// Every service request names the tool and its version (the one --version prints); the token
// request keeps the user agent of its own.
TEST_F(ConnectionE2E, ServiceRequestsCarryTheToolsUserAgent) {
  auto version = testing::RunTarnwick({"--version"});
  ASSERT_EQ(version.status, 0);
  ASSERT_TRUE(version.out.starts_with("tarnwick ") && version.out.ends_with("\n")) << version.out;
  const std::string agent = "tarnwick/" + version.out.substr(9, version.out.size() - 10);
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = testing::RunTarnwick({"-s", sim.url(), "-v", "-k", "key", "-e", "fenrow", "-a", A1},
                                testing::ToolOptions(dir.path(), sim.url()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int service = 0, token = 0;
  for (const auto& e : sim.LogEntries()) {
    const auto* header = e.Find("headers")->Find("User-Agent");
    const std::string& path = e.Find("path")->Text();
    if (path.starts_with("/identity/token")) {
      ++token;
      ASSERT_NE(header, nullptr) << path;
      EXPECT_NE(header->Text(), agent) << path;
    } else {
      ++service;
      ASSERT_NE(header, nullptr) << path;
      EXPECT_EQ(header->Text(), agent) << path;
    }
  }
  EXPECT_GE(service, 2);  // the heartbeat and the listing at least
  EXPECT_GE(token, 1);
}

}  // namespace
}  // namespace tarnwick::connection_e2e
