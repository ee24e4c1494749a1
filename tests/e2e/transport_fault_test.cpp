// The tool against a service whose transport misbehaves: logins moved with 307 or 308,
// connections that close after the request arrived, a plain-http address upgraded to https,
// and a port that never completes the TLS handshake. The service must see exactly the calls
// the tool reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::transport_e2e {
namespace {

using testing::Has;
using testing::ProcessResult;
using testing::SimProcess;
using testing::TempDir;

const std::string A1 = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string kMigrate = "POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate";

std::string Scenario(const std::string& top_extra, const std::string& migrate) {
  return R"({"credentials":{"api_keys":["key"]})" + top_extra + R"(,"accounts":[{"id":")" + A1 +
         R"(","inventories":[{"id":"i","usecases":[{"id":"u1","name":"First"},
            {"id":"u2","name":"Second","migrate":)" + migrate + R"(}]}]}]})";
}

class TransportFaultE2E : public ::testing::Test {
 protected:
  ProcessResult Run(const SimProcess& sim, std::vector<std::string> args) {
    std::vector<std::string> all = {"-s", sim.url(), "-v", "-k", "key", "-e", "fenrow"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ProcessOptions o;
    o.cwd = dir.path();
    o.env = {{"TARNWICK_IAM_URL", sim.url()}};
    o.unset_env = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"};
    return testing::RunTarnwick(all, o);
  }
  TempDir dir;
};

// A token service that moved answers the login at its new place; the form goes there whole.
TEST_F(TransportFaultE2E, LoginThroughA307Or308) {
  for (const char* status : {"307", "308"}) {
    SimProcess sim(Scenario(std::string(R"(,"login_redirect":)") + status, R"({"outcome":"complete"})"));
    ASSERT_TRUE(sim.ok()) << status;
    auto r = Run(sim, {"-a", A1});
    EXPECT_EQ(r.status, 0) << status << "\n" << r.out << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "rewind")) << status;
    // Each login: once redirected, once answered.
    EXPECT_EQ(sim.Requests("POST /identity/token") % 2, 0) << status;
    EXPECT_GE(sim.Requests("POST /identity/token"), 2) << status;
    EXPECT_EQ(sim.Stats().Find("tokens_issued")->Text(), std::to_string(sim.Requests("POST /identity/token") / 2))
        << status;
  }
}

// A migrate call whose connection closes after the request arrived is retried by the tool,
// with its attempt line, never quietly by the transport: one POST per attempt.
TEST_F(TransportFaultE2E, EveryMigratePostIsAnAttemptTheToolReports) {
  SimProcess sim(Scenario("", R"({"outcome":"complete","drop_attempts":1})"));
  ASSERT_TRUE(sim.ok());
  auto r = Run(sim, {"-a", A1, "-d=false", "-z", "1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Attempt 1/5 failed: ")) << r.out;
  EXPECT_FALSE(Has(r.out, "Attempt 2/5 failed: ")) << r.out;
  // u1 once, u2 twice: dropped, then answered.
  EXPECT_EQ(sim.Requests(kMigrate), 3);
}

// A listing whose connection closes unanswered every time: five attempts, five attempt lines,
// the end of the run, and five listing requests at the service. A GET dropped on a kept-alive
// connection is not quietly sent again on a fresh one either, so that every request the
// service receives is one the tool reports (and one that --max-rate counts).
TEST_F(TransportFaultE2E, EveryListingGetIsAnAttemptTheToolReports) {
  SimProcess sim(R"({"credentials":{"api_keys":["key"]},"accounts":[{"id":")" + A1 +
                 R"(","listing_drop_times":1000,"inventories":[{"id":"i","usecases":[{"id":"u1","name":"First"}]}]}]})");
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {"-a", A1});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (int attempt = 1; attempt <= 5; ++attempt)
    EXPECT_TRUE(Has(r.out, "Attempt " + std::to_string(attempt) + "/5 failed: Get \"" + sim.url() +
                               "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + A1 + "\": "))
        << r.out;
  EXPECT_EQ(testing::Lines(r.out), 5u) << r.out;
  EXPECT_TRUE(Has(r.err, "Error processing HTTP request: ")) << r.err;
  EXPECT_EQ(sim.Requests("GET /v1/aigov/inventories/ai_usecases/migrate"), 5);
}

// An operator who gives the plain-http address of a service that moved to https: every call is
// answered 308 to the https address, and the credentials go along, since the host is the same.
TEST_F(TransportFaultE2E, PlainHttpServerUrlUpgradedToHttpsKeepsItsCredentials) {
  SimProcess sim(Scenario("", R"({"outcome":"complete"})"), {"--http-upgrade"});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::string http_url = sim.Stats().Find("http_upgrade_url")->Text();
  ASSERT_TRUE(http_url.starts_with("http://127.0.0.1:")) << http_url;
  std::vector<std::string> all = {"-s", http_url, "-v", "-k", "key", "-e", "fenrow", "-a", A1, "-d=false"};
  testing::ProcessOptions o;
  o.cwd = dir.path();
  o.env = {{"TARNWICK_IAM_URL", sim.url()}};
  o.unset_env = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"};
  auto r = testing::RunTarnwick(all, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "401")) << r.out << r.err;
  EXPECT_EQ(sim.Requests(kMigrate), 2);
  // Every governance call went through the plain port first.
  EXPECT_GE(std::stoll(sim.Stats().Find("http_upgrade_redirects")->Text()), 2 + 2);
}

// A port that accepts the connection and never answers the TLS handshake: each attempt ends
// after the handshake's own 10 seconds, with a line that says so, not after the connect limit.
TEST_F(TransportFaultE2E, TlsHandshakeThatNeverCompletesEndsTheAttemptAfterTenSeconds) {
  SimProcess sim(Scenario("", R"({"outcome":"complete"})"), {"--stalled-tls"});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::string stalled_url = sim.Stats().Find("stalled_tls_url")->Text();
  auto connections = [&] { return std::stoll(sim.Stats().Find("stalled_tls_connections")->Text()); };
  std::thread killer;
  testing::ProcessOptions o;
  o.cwd = dir.path();
  o.env = {{"TARNWICK_IAM_URL", sim.url()}};
  o.unset_env = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"};
  // The second connection means the first attempt is over; its line is out by then.
  o.on_start = [&](int pid) {
    killer = std::thread([&connections, pid] {
      for (int i = 0; i < 1200 && connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(pid, SIGKILL);
    });
  };
  auto r = testing::RunTarnwick({"-s", stalled_url, "-k", "key", "-e", "fenrow", "-a", A1, "-v"}, o);
  killer.join();
  EXPECT_GE(connections(), 2);
  EXPECT_TRUE(Has(r.out, "Attempt 1/5 failed: ")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "TLS handshake timed out after 10 s")) << r.out << r.err;
}

}  // namespace
}  // namespace tarnwick::transport_e2e
