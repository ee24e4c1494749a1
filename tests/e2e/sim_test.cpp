// The simulated service as a process: routes, authentication, state after migrate, faults,
// stats, and refusal of a malformed scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/basic_authenticator.h"
#include "platform/http/client.h"
#include "support/e2e.h"
#include "support/process.h"
#include "support/sim_process.h"

namespace tarnwick {
namespace {

using platform::http::HttpClient;
using platform::http::HttpRequest;
using testing::SimProcess;

// Drives the simulator binary over real HTTPS and checks its replies. The first two tests each
// start their own SimProcess, so use cases migrated or tokens issued in one cannot show up in
// another. Requests go through the fixture's Call, which flattens a response into an Answer. After
// the calls, the simulator's own counters and request log are compared with what was sent, so
// adding or moving a call can change those expectations. The malformed-scenario test bypasses
// SimProcess and runs the binary directly, because there the exit status and stderr are the
// result.
const std::string kAccount = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

// When no response arrives, status is -1 and body holds the transport error's text, so a failed
// connection shows up as a status mismatch instead of a crash.
struct Answer {
  int status = 0;
  std::string body;
};

class SimTest : public ::testing::Test {
 protected:
  // An empty auth sends no Authorization header at all, which differs from sending a wrong one;
  // leaving it out sends the demo client's Basic credentials. A POST gets a body object even when
  // the body is empty, while a GET gets one only if text is given.
  Answer Call(const SimProcess& sim, const std::string& method, const std::string& path,
              const std::string& auth = core::BasicAuthorization("demo-client", "demo-secret"),
              const std::string& body = "", const std::string& type = "") {
    HttpRequest req;
    req.method = method;
    req.url = sim.url() + path;
    if (!auth.empty()) req.header.Set("Authorization", auth);
    if (!type.empty()) req.header.Set("Content-Type", type);
    if (!body.empty() || method == "POST") req.body = std::make_shared<platform::http::StringBody>(body);
    auto res = client.Do(req);
    if (!res) return {-1, res.error()->Error()};
    return {res->status_code, res->body.str()};
  }
  // Certificate checks are off for the simulator's loopback https address, and proxy variables are
  // ignored so that the machine's environment cannot divert the calls.
  HttpClient client{[] {
    platform::http::ClientSettings s;
    s.verify_tls = false;
    s.proxy_from_environment = false;
    return s;
  }()};
};

TEST_F(SimTest, GovernanceRoutesAuthenticationAndStateAfterMigrate) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  EXPECT_TRUE(sim.url().starts_with("https://127.0.0.1:"));

  // Three separate refusals: no credentials, a bearer token that was never issued, and a known
  // client name with the wrong secret.
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/heartbeat", "").status, 401);
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/heartbeat", "Bearer forged").status, 401);
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/heartbeat", core::BasicAuthorization("demo-client", "x")).status, 401);
  Answer hb = Call(sim, "GET", "/v1/aigov/vellix/heartbeat");
  EXPECT_EQ(hb.status, 200);
  EXPECT_NE(hb.body.find(R"("status":"ok")"), std::string::npos);

  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/migration/status?bss_account_id=" + kAccount).body,
            R"({"migration_status":"completed"})");
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/complete_setup?bss_account_id=" + kAccount).body, R"({"status":true})");
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/complete_setup?bss_account_id=nobody").status, 404);

  // Without inventory_ids the listing is not narrowed to one inventory; it is reused after the
  // migrate to show uc-01 moving from v1 to mastercopy.
  std::string listing = "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + kAccount;
  Answer one = Call(sim, "GET", listing + "&inventory_ids=inv-retail");
  EXPECT_NE(one.body.find(R"("usecase_id":"uc-01","inventory_id":"inv-retail","data_model":"v1")"), std::string::npos);
  EXPECT_EQ(one.body.find("inv-finance"), std::string::npos);

  std::string migrate = "/v1/aigov/inventories/inv-retail/ai_usecases/uc-01/migrate?bss_account_id=" + kAccount;
  EXPECT_EQ(Call(sim, "POST", migrate).body, R"({"status":"complete","errors":null})");
  EXPECT_NE(Call(sim, "GET", listing).body.find(R"("usecase_id":"uc-01","inventory_id":"inv-retail","data_model":"mastercopy")"),
            std::string::npos);
  // The asset route must report the same change as the listing, so both reflect the one migrate
  // call.
  Answer asset = Call(sim, "GET", "/v2/assets/uc-01?catalog_id=inv-retail&bss_account_id=" + kAccount);
  EXPECT_NE(asset.body.find(R"("data_model":"mastercopy")"), std::string::npos);
  // uc-01 exists, but in inv-retail: the lookup has to match the catalog as well as the asset.
  EXPECT_EQ(Call(sim, "GET", "/v2/assets/uc-01?catalog_id=inv-finance&bss_account_id=" + kAccount).status, 404);

  Answer partial = Call(sim, "POST", "/v1/aigov/inventories/inv-finance/ai_usecases/uc-08/migrate?bss_account_id=" + kAccount);
  EXPECT_TRUE(partial.body.starts_with(R"({"status":"incomplete","errors":[{"asset_id":"m-stub-1-08")")) << partial.body;
  Answer failing = Call(sim, "POST", "/v1/aigov/inventories/inv-finance/ai_usecases/uc-12/migrate?bss_account_id=" + kAccount);
  EXPECT_EQ(failing.status, 500);

  // Use cases the scenario does not know (benchmark listings) migrate completely.
  EXPECT_EQ(Call(sim, "POST", "/v1/aigov/inventories/x/ai_usecases/y/migrate?bss_account_id=" + kAccount).body,
            R"({"status":"complete","errors":null})");

  Answer unknown = Call(sim, "GET", "/nowhere");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.body.starts_with("{\"errors\""));

  auto stats = sim.Stats();
  // The four POSTs are uc-01, uc-08, uc-12 and y, so the one answered 500 counts too. The two
  // listing GETs, whose path also ends in migrate, do not.
  EXPECT_EQ(stats.Find("requests_by_route")->Find(testing::kMigrateRoute)->Text(), "4");
  // Call waits for each answer before the next request goes out, so migrates never overlap here.
  EXPECT_EQ(stats.Find("max_migrate_in_flight")->Text(), "1");
  // Only a lower bound, since the client may reuse a connection for several calls.
  EXPECT_GE(std::stoi(stats.Find("connections")->Text()), 1);
  EXPECT_GE(std::stoi(stats.Find("tls_handshakes")->Text()), 1);

  auto log = sim.LogEntries();
  ASSERT_FALSE(log.empty());
  // The first logged request is this test's first Call, so nothing may be logged ahead of it.
  EXPECT_EQ(log[0].Find("path")->Text(), "/v1/aigov/vellix/heartbeat");
  for (const auto& e : log) {
    // Entries without the header are skipped, as the first heartbeat sent none. Only the ending is
    // checked, which leaves room for a scheme before the redaction.
    if (const auto* auth = e.Find("headers")->Find("Authorization")) {
      EXPECT_TRUE(auth->Text().ends_with("[redacted]")) << auth->Text();
    }
  }
}

TEST_F(SimTest, TokensFromBothTokenServicesAndTheirExpiry) {
  SimProcess sim(testing::SimScenario{.api_keys = {"k1"},
                                      .users = {{"u", "p"}},
                                      .more = R"("token_lifetime_seconds":1)",
                                      .accounts = {{.id = "999"}}});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  Answer bad = Call(sim, "POST", "/identity/token", "", "grant_type=urn%3Akestro%3Aparams%3Aoauth%3Agrant-type%3Aapikey&apikey=nope",
                    "application/x-www-form-urlencoded");
  // A refused API key gives 400 here, whereas a wrong password at the other token service gives
  // 401.
  EXPECT_EQ(bad.status, 400);
  Answer iam = Call(sim, "POST", "/identity/token", "",
                    "grant_type=urn%3Akestro%3Aparams%3Aoauth%3Agrant-type%3Aapikey&apikey=k1&response_type=cloud_iam",
                    "application/x-www-form-urlencoded");
  ASSERT_EQ(iam.status, 200);
  auto token = platform::json::Parse(iam.body)->Find("access_token")->Text();
  // Has to run within the token's one-second lifetime, so slow steps must not be put between
  // issuing and this call.
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/heartbeat", "Bearer " + token).status, 200);

  EXPECT_EQ(Call(sim, "POST", "/brellum-api/v1/authorize", "", R"({"username":"u","password":"x"})", "application/json").status, 401);
  Answer jwt = Call(sim, "POST", "/brellum-api/v1/authorize", "", R"({"username":"u","password":"p"})", "application/json");
  ASSERT_EQ(jwt.status, 200);
  std::string t = platform::json::Parse(jwt.body)->Find("token")->Text();
  // Two dots separate the three parts of a JWT.
  EXPECT_EQ(std::count(t.begin(), t.end(), '.'), 2);

  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the one-second lifetime passes
  // The same token got 200 earlier, so its age is what causes the refusal.
  EXPECT_EQ(Call(sim, "GET", "/v1/aigov/vellix/heartbeat", "Bearer " + token).status, 401);
  // One token from each service; the two refused logins add nothing.
  EXPECT_EQ(sim.Stats().Find("tokens_issued")->Text(), "2");
}

TEST_F(SimTest, MalformedScenarioIsRefused) {
  testing::TempDir dir;
  // Well-formed JSON whose only fault is the outcome's value, so the refusal comes from checking
  // the content, not from parsing.
  std::string path = dir.Write("bad.json", R"({"accounts":[{"id":"a","inventories":[{"id":"i","usecases":[{"id":"u","migrate":{"outcome":"explode"}}]}]}]})");
  auto r = testing::RunProcess({TARNWICK_SIM_BIN, "--scenario", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarnwick-sim: scenario " + path + ": use case u: unknown migrate outcome \"explode\"\n");
  // Here the JSON itself is cut short. Only the message's prefix is pinned, leaving the parser's
  // wording free to change.
  auto syntax = testing::RunProcess({TARNWICK_SIM_BIN, "--scenario", dir.Write("s.json", "{")});
  EXPECT_EQ(syntax.status, 1);
  EXPECT_TRUE(syntax.err.starts_with("tarnwick-sim: scenario ")) << syntax.err;
}

TEST_F(SimTest, StopsCleanlyOnSigterm) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace tarnwick
