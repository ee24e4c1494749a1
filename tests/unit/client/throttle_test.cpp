// Throttle answers: reading Retry-After, the quiet period every task shares, and the
// executor's retries of 429 and 503-with-Retry-After when, and only when, they are honoured.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "client/request_executor.h"
#include "client/throttle_gate.h"
#include "platform/term/interrupt.h"
#include "support/wait.h"
#include "support/capture.h"
#include "support/fake_client.h"
#include "support/scripted_transport.h"

namespace tarnwick::client {
namespace {

using testing::RecordedRequest;
using testing::ScriptedTransport;
using std::chrono::seconds;

TEST(RetryAfterTest, SecondsAndDatesWithinFiveMinutes) {
  auto now = ThrottleGate::Clock::from_time_t(curl_getdate("Wed, 21 Oct 2026 07:28:00 GMT", nullptr));
  struct Case {
    std::string value;
    std::optional<seconds> delay;
  } cases[] = {
      {"0", seconds(0)},
      {"7", seconds(7)},
      {" 12 ", seconds(12)},
      {"300", seconds(300)},
      {"301", seconds(300)},  // never longer than five minutes
      {"99999999999999999999", seconds(300)},
      {"Wed, 21 Oct 2026 07:28:30 GMT", seconds(30)},
      {"Wednesday, 21-Oct-26 07:29:00 GMT", seconds(60)},
      {"Wed Oct 21 07:28:05 2026", seconds(5)},
      {"Wed, 21 Oct 2026 07:27:00 GMT", seconds(0)},  // already past
      {"Wed, 21 Oct 2026 09:00:00 GMT", seconds(300)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryAfterDelay(c.value, now), c.delay) << "\"" << c.value << "\"";
}

TEST(ThrottleGateTest, TheLaterQuietPeriodStands) {
  ThrottleGate gate;
  auto t = ThrottleGate::Clock::now();
  gate.HoldUntil(t + seconds(10));
  gate.HoldUntil(t + seconds(3));
  EXPECT_EQ(gate.quiet_until(), t + seconds(10));
  gate.HoldUntil(t + seconds(20));
  EXPECT_EQ(gate.quiet_until(), t + seconds(20));
}

ScriptedTransport::Reply Throttled(int status, const char* retry_after) {
  auto reply = ScriptedTransport::Answer(status, R"({"errors":[{"code":"slow_down"}]})");
  if (retry_after) (void)reply->header.Set("Retry-After", retry_after);
  return reply;
}

// Honoured: 429 and 503 with Retry-After are retried after the asked delay, with an attempt
// line naming the status, and the quiet period is set for every task of the run.
TEST(ThrottledRetryTest, HonouredAnswersAreRetriedAfterTheAskedDelay) {
  struct Case {
    int status;
    const char* retry_after;
    int retried;  // requests before the answer
  } cases[] = {{429, "0", 1}, {429, nullptr, 1}, {503, "0", 1}, {503, nullptr, 0}, {500, "0", 0}};
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>([&](const RecordedRequest&, size_t i) {
      return i == 0 ? Throttled(c.status, c.retry_after) : ScriptedTransport::Answer(200, "done");
    });
    auto client = testing::MakeClient("https://svc", std::make_shared<testing::FakeAuthenticator>(), transport);
    client->Retry.throttle = std::make_shared<ThrottleGate>();
    std::vector<int> pauses;
    client->Retry.pause = [&](seconds s) { pauses.push_back(static_cast<int>(s.count())); };
    auto before = ThrottleGate::Clock::now();
    testing::CaptureOutput capture;
    ExecutorResult r = executeRequestJson("/x", "POST", "{}", nullptr, *client);
    capture.Stop();
    std::string label = std::to_string(c.status) + (c.retry_after ? " with Retry-After" : "");
    EXPECT_EQ(transport->requests().size(), static_cast<size_t>(c.retried + 1)) << label;
    if (c.retried) {
      EXPECT_EQ(r.error, nullptr) << label;
      EXPECT_EQ(r.body.view(), "done") << label;
      std::string status = std::to_string(c.status) + " " + std::string(platform::http::StatusText(c.status));
      EXPECT_EQ(capture.out(), "Attempt 1/5 failed: " + status + ". Retrying...\n") << label;
      EXPECT_TRUE(pauses.empty()) << label << ": the asked delay replaces the own pause";
      // Retry-After 0 holds nothing; without it the own pause before attempt 2 (2 s) is asked.
      auto quiet = client->Retry.throttle->quiet_until();
      if (c.retry_after) {
        EXPECT_LE(quiet, ThrottleGate::Clock::now()) << label;
      } else {
        EXPECT_GE(quiet, before + seconds(2)) << label;
      }
    } else {
      ASSERT_NE(r.error, nullptr) << label;
      EXPECT_EQ(r.error->Error(), R"({"errors":[{"code":"slow_down"}]})") << label;
    }
  }
}

// Without the flag no status code is retried; with it, the last attempt's throttle answer
// is the call's error.
TEST(ThrottledRetryTest, UnhonouredOrOnTheLastAttemptTheAnswerIsTheError) {
  for (bool honoured : {false, true}) {
    auto transport = std::make_shared<ScriptedTransport>(
        [](const RecordedRequest&, size_t) { return Throttled(429, "0"); });
    auto client = testing::MakeClient("https://svc", std::make_shared<testing::FakeAuthenticator>(), transport);
    if (honoured) client->Retry.throttle = std::make_shared<ThrottleGate>();
    testing::CaptureOutput capture;
    ExecutorResult r = executeRequestJson("/x", "GET", "", nullptr, *client);
    capture.Stop();
    EXPECT_EQ(transport->requests().size(), honoured ? 5u : 1u);
    ASSERT_NE(r.error, nullptr);
    EXPECT_EQ(r.error->Error(), R"({"errors":[{"code":"slow_down"}]})");
    EXPECT_NE(capture.err().find("Response: 429 Too Many Requests"), std::string::npos) << capture.err();
  }
}

// Across tasks: the throttle answer of one call holds the requests of every task sharing its
// client. The tasks' calls are numbered by their bodies ("0" to "3"), which the transport echoes.
class ThrottleGateConcurrencyTest : public ::testing::Test {
 protected:
  // The first request is answered 429 with `retry_after`, every other one with its own body;
  // when each request reached the transport is kept.
  void SetUp() override {
    transport = std::make_shared<ScriptedTransport>([this](const RecordedRequest& request, size_t i) {
      {
        std::lock_guard lock(mu);
        sent[i] = ThrottleGate::Clock::now();
      }
      return i == 0 ? Throttled(429, retry_after) : ScriptedTransport::Answer(200, request.body);
    });
    client = testing::MakeClient("https://svc", std::make_shared<testing::FakeAuthenticator>(), transport);
    client->Retry.throttle = gate;
  }
  void TearDown() override { platform::term::ResetForTest(); }

  // Call 0 alone until its throttle answer has set the quiet period, then calls 1 to 3 beside
  // it; `meanwhile` runs once all four have begun. Every call's result is kept.
  void RunFourCalls(const std::function<void()>& meanwhile = [] {}) {
    std::vector<std::thread> tasks;
    auto call = [this](int n) {
      results[n] = executeRequestJson("/x", "POST", std::to_string(n), nullptr, *client);
    };
    tasks.emplace_back(call, 0);
    quiet_period_set = testing::WaitUntil([&] { return gate->quiet_until() != ThrottleGate::Clock::time_point{}; });
    for (int n = 1; n < 4; ++n) tasks.emplace_back(call, n);
    meanwhile();
    for (auto& t : tasks) t.join();
  }

  const char* retry_after = "1";
  std::shared_ptr<ThrottleGate> gate = std::make_shared<ThrottleGate>();
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<auth::VellixAuthClient> client;
  std::mutex mu;
  std::map<size_t, ThrottleGate::Clock::time_point> sent;  // by request index
  ExecutorResult results[4];
  bool quiet_period_set = false;
};

// Retry-After 1: no request, the throttled call's retry included, is sent before the second
// has passed, and every call gets its own answer, once.
TEST_F(ThrottleGateConcurrencyTest, EveryTaskHoldsItsRequestsUntilTheQuietPeriodEnds) {
  testing::CaptureOutput capture;
  RunFourCalls();
  capture.Stop();
  ASSERT_TRUE(quiet_period_set);
  auto quiet = gate->quiet_until();
  ASSERT_EQ(sent.size(), 5u) << "one throttled request and one for each call";
  for (const auto& [index, when] : sent) {
    if (index > 0) {
      EXPECT_GE(when, quiet) << "request " << index << " was sent within the quiet period";
    }
  }
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(results[n].error, nullptr) << n;
    EXPECT_EQ(results[n].body.view(), std::to_string(n));
  }
  EXPECT_EQ(capture.out(), "Attempt 1/5 failed: 429 Too Many Requests. Retrying...\n");
}

// Retry-After of five minutes: an interrupt ends every task's wait at once. The calls that had
// not yet been sent were already under way, so they go and are answered; the throttled one
// does not try again. All of it long before the quiet period would have ended.
TEST_F(ThrottleGateConcurrencyTest, AnInterruptEndsEveryTasksWait) {
  retry_after = "300";
  testing::CaptureOutput capture;
  RunFourCalls([] { platform::term::RequestStop(SIGINT); });
  capture.Stop();
  ASSERT_TRUE(quiet_period_set);
  auto quiet = gate->quiet_until();
  ASSERT_EQ(sent.size(), 4u) << "the throttled request and those of calls 1 to 3";
  for (const auto& [index, when] : sent) EXPECT_LT(when, quiet) << "request " << index << " waited out the period";
  ASSERT_NE(results[0].error, nullptr);
  EXPECT_EQ(results[0].error->Error(), "interrupted before attempt 2: 429 Too Many Requests");
  for (int n = 1; n < 4; ++n) EXPECT_EQ(results[n].body.view(), std::to_string(n));
}

}  // namespace
}  // namespace tarnwick::client
