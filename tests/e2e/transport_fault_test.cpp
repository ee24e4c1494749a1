// The tool against a service whose transport misbehaves: logins moved with 307 or 308, and
// connections that close after the request arrived. The service must see exactly the calls
// the tool reports.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick::transport_e2e
