// The tool against a service whose transport misbehaves: logins moved with 307 or 308,
// connections that close after the request arrived, a plain-http address upgraded to https,
// and a port that never completes the TLS handshake. The service must see exactly the calls
// the tool reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "support/e2e.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::transport_e2e {
namespace {

using testing::Has;
using testing::kListingRoute;
using testing::kMigrateRoute;
using testing::kTokenRoute;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;

const std::string A1 = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

// u1 migrated at once, u2 answered by `migrate`.
SimScenario Scenario(const std::string& top_extra, const SimMigrate& migrate) {
  return {.api_keys = {"key"},
          .more = top_extra,
          .accounts = {{.id = A1,
                        .inventories = {
                            {.id = "i",
                             .usecases = {{.id = "u1", .name = "First"},
                                          {.id = "u2", .name = "Second", .migrate = migrate}}}}}}};
}

class TransportFaultE2E : public testing::ToolTest {};

// A token service that moved answers the login at its new place; the form goes there whole.
TEST_F(TransportFaultE2E, LoginThroughA307Or308) {
  for (const char* status : {"307", "308"}) {
    SimProcess sim(Scenario(std::string(R"("login_redirect":)") + status, {.outcome = "complete"}));
    ASSERT_TRUE(sim.ok()) << status;
    auto r = Run(sim, {"-a", A1});
    EXPECT_EQ(r.status, 0) << status << "\n" << r.out << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "rewind")) << status;
    // Each login: once redirected, once answered.
    EXPECT_EQ(sim.Requests(kTokenRoute) % 2, 0) << status;
    EXPECT_GE(sim.Requests(kTokenRoute), 2) << status;
    EXPECT_EQ(sim.Stats().Find("tokens_issued")->Text(),
              std::to_string(sim.Requests(kTokenRoute) / 2))
        << status;
  }
}

// A migrate call whose connection closes after the request arrived is retried by the tool,
// with its attempt line, never quietly by the transport: one POST per attempt.
TEST_F(TransportFaultE2E, EveryMigratePostIsAnAttemptTheToolReports) {
  SimProcess sim(Scenario("", {.outcome = "complete", .drop_attempts = 1}));
  ASSERT_TRUE(sim.ok());
  auto r = Run(sim, {"-a", A1, "-d=false", "-z", "1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Attempt 1/5 failed: ")) << r.out;
  EXPECT_FALSE(Has(r.out, "Attempt 2/5 failed: ")) << r.out;
  // u1 once, u2 twice: dropped, then answered.
  EXPECT_EQ(sim.Requests(kMigrateRoute), 3);
}

// A listing whose connection closes unanswered every time: five attempts, five attempt lines,
// the end of the run, and five listing requests at the service. A GET dropped on a kept-alive
// connection is not quietly sent again on a fresh one either, so that every request the
// service receives is one the tool reports (and one that --max-rate counts).
TEST_F(TransportFaultE2E, EveryListingGetIsAnAttemptTheToolReports) {
  SimProcess sim(SimScenario{
      .api_keys = {"key"},
      .accounts = {{.id = A1,
                    .more = R"("listing_drop_times":1000)",
                    .inventories = {{.id = "i", .usecases = {{.id = "u1", .name = "First"}}}}}}});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {"-a", A1});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (int attempt = 1; attempt <= 5; ++attempt)
    EXPECT_TRUE(Has(r.out, "Attempt " + std::to_string(attempt) + "/5 failed: Get \"" + sim.url() +
                               "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + A1 + "\": "))
        << r.out;
  EXPECT_EQ(testing::Lines(r.out), 5u) << r.out;
  EXPECT_TRUE(Has(r.err, "Error processing HTTP request: ")) << r.err;
  EXPECT_EQ(sim.Requests(kListingRoute), 5);
}

// An operator who gives the plain-http address of a service that moved to https: every call is
// answered 308 to the https address, and the credentials go along, since the host is the same.
TEST_F(TransportFaultE2E, PlainHttpServerUrlUpgradedToHttpsKeepsItsCredentials) {
  SimProcess sim(Scenario("", {.outcome = "complete"}), {"--http-upgrade"});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::string http_url = sim.Stats().Find("http_upgrade_url")->Text();
  ASSERT_TRUE(http_url.starts_with("http://127.0.0.1:")) << http_url;
  auto r = RunAt(http_url, sim.url(), {"-a", A1, "-d=false"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // No call was refused for want of credentials: no "401 Unauthorized" status and no
  // "unauthorized" answer. (Not any "401": the state file's time-stamped name or a port may hold
  // those digits.)
  std::string said = r.out + r.err;
  for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(Has(said, "401 unauthorized") || Has(said, "unauthorized")) << r.out << r.err;
  EXPECT_EQ(sim.Requests(kMigrateRoute), 2);
  // Every governance call went through the plain port first.
  EXPECT_GE(std::stoll(sim.Stats().Find("http_upgrade_redirects")->Text()), 2 + 2);
}

// A port that accepts the connection and never answers the TLS handshake: each attempt ends
// after the handshake's own 10 seconds, with a line that says so, not after the connect limit.
TEST_F(TransportFaultE2E, TlsHandshakeThatNeverCompletesEndsTheAttemptAfterTenSeconds) {
  SimProcess sim(Scenario("", {.outcome = "complete"}), {"--stalled-tls"});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  std::string stalled_url = sim.Stats().Find("stalled_tls_url")->Text();
  auto connections = [&] { return std::stoll(sim.Stats().Find("stalled_tls_connections")->Text()); };
  std::thread killer;
  testing::ProcessOptions o;
  // The second connection means the first attempt is over; its line is out by then.
  o.on_start = [&](int pid) {
    killer = std::thread([&connections, pid] {
      for (int i = 0; i < 1200 && connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(pid, SIGKILL);
    });
  };
  auto r = RunAt(stalled_url, sim.url(), {"-a", A1}, o);
  killer.join();
  EXPECT_GE(connections(), 2);
  EXPECT_TRUE(Has(r.out, "Attempt 1/5 failed: ")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "TLS handshake timed out after 10 s")) << r.out << r.err;
}

}  // namespace
}  // namespace tarnwick::transport_e2e
