// The service protected from its own migration: a request-rate cap, throttle answers honoured
// only when asked for, and the version flag.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/e2e.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::throttle_e2e {
namespace {

using testing::Has;
using testing::SimProcess;
using testing::SimScenario;

const std::string kAccount = "d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4";

// `count` use cases in one inventory, and the scenario's extra top-level fields.
SimScenario Scenario(int count, const std::string& top_extra = "") {
  SimScenario scenario{.api_keys = {"key"},
                       .more = top_extra,
                       .accounts = {{.id = kAccount, .inventories = {{.id = "inv"}}}}};
  for (int i = 0; i < count; ++i)
    scenario.accounts[0].inventories[0].usecases.push_back(
        {.id = "u" + std::to_string(i), .name = "Use case " + std::to_string(i)});
  return scenario;
}

// Real runs of the account.
class ThrottleE2E : public testing::ToolTest {
 protected:
  ThrottleE2E() { base_args = {"-a", kAccount, "-d=false"}; }
  static double Number(const SimProcess& sim, const char* key) {
    return std::stod(sim.Stats().Find(key)->Text());
  }
};

TEST_F(ThrottleE2E, VersionAnswersBeforeAnyOtherFlag) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"-s", "https://h", "--version", "-z", "0"}}) {
    auto r = testing::RunTarnwick(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(RE2::FullMatch(r.out, R"(tarnwick \d+\.\d+\.\d+\n)")) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Thirty calls from ten tasks under a cap of 20 per second: the service sees no more than the
// cap (a little jitter of arrival aside) and throttles nothing.
TEST_F(ThrottleE2E, RequestsStayUnderTheRateCap) {
  SimProcess sim(Scenario(30));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {"-z", "10", "--max-rate", "20"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, ": 30 use case(s), 30 migrated, 0 partially migrated, 0 failed")) << r.err;
  EXPECT_LE(Number(sim, "requests_per_second"), 22.0);
  EXPECT_EQ(Number(sim, "throttled"), 0);
}

// A service that throttles beyond 5 requests per second. Without the flag the default rule
// holds: no status code is retried, so throttled use cases fail. With it every use case is
// migrated, each throttled call retried with an attempt line naming the status.
TEST_F(ThrottleE2E, ThrottledCallsFailUnlessTheFlagHonoursThem) {
  for (bool honoured : {false, true}) {
    SimProcess sim(Scenario(20, R"("rate_limit":5)"));
    ASSERT_TRUE(sim.ok()) << sim.stderr_text();
    std::vector<std::string> args = {"-z", "10"};
    if (honoured) args.push_back("--retry-throttled");
    auto r = Run(sim, args);
    EXPECT_GT(Number(sim, "throttled"), 0) << honoured;
    if (honoured) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(Has(r.err, ": 20 use case(s), 20 migrated, 0 partially migrated, 0 failed")) << r.err;
      EXPECT_TRUE(Has(r.out, "failed: 429 Too Many Requests. Retrying...")) << r.out;
    } else {
      EXPECT_FALSE(Has(r.out, "Retrying...")) << r.out;
      EXPECT_TRUE(Has(r.err, "Response: 429 Too Many Requests")) << r.err;
    }
  }
}

}  // namespace
}  // namespace tarnwick::throttle_e2e
