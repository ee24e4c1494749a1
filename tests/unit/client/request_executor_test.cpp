#include "client/request_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "client/api/governance_api.h"
#include "client/vesk/get_asset.h"
#include "platform/term/interrupt.h"
#include "support/wait.h"
#include "support/capture.h"
#include "support/text.h"
#include "support/fake_client.h"
#include "support/scripted_transport.h"
#include "support/test_server.h"

namespace tarnwick::client {
namespace {

using testing::CaptureOutput;
using testing::FakeAuthenticator;
using testing::MakeClient;
using testing::ScriptedTransport;
using testing::TestServer;

class RequestExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204) res.set_content("body of " + std::string(req.matches[1]), "text/plain");
    });
    server.server().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      seen = req;
      res.set_content("{}", "application/json");
    });
    server.server().Get("/empty-error", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Start();
  }
  // A client of the test server whose pauses are recorded.
  std::shared_ptr<auth::VellixAuthClient> Client(std::shared_ptr<core::Authenticator> auth) {
    auto client = MakeClient(server.url(), std::move(auth));
    client->Retry.pause = [this](std::chrono::seconds s) { pauses.push_back(static_cast<int>(s.count())); };
    return client;
  }

  TestServer server;
  httplib::Request seen;
  std::vector<int> pauses;
};

TEST_F(RequestExecutorTest, FirstAuthenticationFailsThenTheRequestGoesOnce) {
  auto auth = std::make_shared<FakeAuthenticator>(1);
  auto client = Client(auth);
  CaptureOutput capture;
  ExecutorResult r = executeRequestJson("/status/200", "GET", "", nullptr, *client);
  capture.Stop();
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.body.view(), "body of 200");
  EXPECT_EQ(capture.out(), "Attempt 1/5 failed: token service unreachable. Retrying...\n");
  EXPECT_EQ(pauses, std::vector<int>{2});
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(RequestExecutorTest, StatusesFrom400AreErrorsWithTheBodyAsMessage) {
  auto client = Client(std::make_shared<FakeAuthenticator>());
  struct Case {
    int status;
    bool error;
  };
  for (auto [status, error] : std::vector<Case>{{200, false}, {204, false}, {399, false}, {400, true}, {503, true}}) {
    CaptureOutput capture;
    ExecutorResult r = executeRequestJson("/status/" + std::to_string(status), "GET", "", nullptr, *client);
    capture.Stop();
    EXPECT_EQ(r.error != nullptr, error) << status;
    if (error) {
      EXPECT_EQ(r.error->Error(), "body of " + std::to_string(status));
      EXPECT_TRUE(r.body.empty());
      EXPECT_NE(capture.err().find("Error executing request. Method: GET URL: " + server.url() + "/status/" +
                                   std::to_string(status) + ". Response: " + std::to_string(status)),
                std::string::npos)
          << capture.err();
    }
  }
  EXPECT_EQ(server.requests(), 5u);  // 503 is not retried
  EXPECT_TRUE(pauses.empty());
}

TEST_F(RequestExecutorTest, EmptyErrorBodyGivesEmptyMessage) {
  auto client = Client(std::make_shared<FakeAuthenticator>());
  CaptureOutput capture;
  ExecutorResult r = executeRequestJson("/empty-error", "GET", "", nullptr, *client);
  capture.Stop();
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Error(), "");
  EXPECT_TRUE(capture.err().ends_with(". Response: 404 Not Found \n")) << capture.err();
}

TEST_F(RequestExecutorTest, PostWithoutBodyCarriesJsonContentTypeAndCredentials) {
  auto client = Client(std::make_shared<FakeAuthenticator>());
  ExecutorResult r = executeRequestJson("/echo", "POST", "", nullptr, *client);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer fake-1");
  EXPECT_EQ(seen.body, "");

  platform::http::Headers own;
  own.Set("content-TYPE", "text/plain");
  executeRequestJson("/echo", "POST", "x", &own, *client);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(seen.body, "x");
}

TEST_F(RequestExecutorTest, UrlIsPlainConcatenation) {
  server.server().Get("//double", [](const httplib::Request&, httplib::Response& res) { res.set_content("dd", "text/plain"); });
  auto client = MakeClient(server.url() + "/", std::make_shared<FakeAuthenticator>());
  ExecutorResult r = executeRequestJson("/double", "GET", "", nullptr, *client);
  EXPECT_EQ(r.body.view(), "dd");
}

TEST(RequestExecutorInterruptTest, AnInterruptCutsTheRetryPauseAndEndsTheCall) {
  // The real pause, cut short: the stop comes 100 ms into the first 2 s pause.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::term::RequestStop(SIGINT);
  });
  auto client = MakeClient("https://127.0.0.1:1", std::make_shared<FakeAuthenticator>(),
                           std::make_shared<ScriptedTransport>([](const testing::RecordedRequest&, size_t) {
                             return ScriptedTransport::Failure("Get \"https://127.0.0.1:1/x\": refused");
                           }));
  client->Retry.pause = RetryPolicy{}.pause;
  auto before = std::chrono::steady_clock::now();
  ExecutorResult r = executeRequestJson("/x", "GET", "", nullptr, *client);
  bool cut_short = std::chrono::steady_clock::now() - before < std::chrono::seconds(2);
  stopper.join();
  platform::term::ResetForTest();
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(r.error->Error().starts_with("interrupted before attempt 2: Get \"https://127.0.0.1:1/x\"")) << r.error->Error();
  EXPECT_NE(platform::FindInChain<InterruptedCall>(r.error), nullptr) << "told from a failure";
  EXPECT_TRUE(cut_short) << "the call waited out the whole pause";
}

// A call that may be abandoned gives the transport the interrupt as its probe; when the
// transport gives the exchange up, the call ends at once as interrupted: no attempt line, no
// pause, no further attempt, no end of the process. A call that must finish carries no probe.
TEST(RequestExecutorInterruptTest, AnAbandonedCallEndsInterruptedWithoutRetrying) {
  auto transport = std::make_shared<ScriptedTransport>([](const testing::RecordedRequest& req, size_t) {
    if (!req.cancelled) return ScriptedTransport::Answer(200);
    return ScriptedTransport::Reply(std::unexpected(std::make_shared<platform::http::CancelledError>(
        42, "Get \"https://svc/x\": abandoned by the caller")));
  });
  auto client = MakeClient("https://svc", std::make_shared<FakeAuthenticator>(), transport);
  std::vector<int> pauses;
  std::vector<std::string> ends;
  client->Retry.pause = [&](std::chrono::seconds s) { pauses.push_back(static_cast<int>(s.count())); };
  client->Retry.give_up = [&](const std::string& line, const std::string&) { ends.push_back(line); };
  CaptureOutput capture;
  ExecutorResult finished = executeRequestJson("/x", "POST", "", nullptr, *client);
  ExecutorResult abandoned = executeRequestJson("/x", "GET", "", nullptr, *client, nullptr, OnInterrupt::Abandon);
  capture.Stop();
  EXPECT_EQ(finished.error, nullptr);
  ASSERT_NE(abandoned.error, nullptr);
  EXPECT_NE(platform::FindInChain<InterruptedCall>(abandoned.error), nullptr);
  EXPECT_EQ(abandoned.error->Error(), "interrupted during attempt 1: Get \"https://svc/x\": abandoned by the caller");
  EXPECT_EQ(capture.out(), "");
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(ends.empty());
  auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cancelled, nullptr);
  EXPECT_EQ(sent[1].cancelled, &platform::term::Interrupted);
}

// The tool's own policy: when no attempt got an answer, the process ends with status 1.
TEST(RequestExecutorDeathTest, FiveFailedAttemptsEndTheProcess) {
  EXPECT_EXIT(
      {
        auto client = MakeClient("https://127.0.0.1:1", std::make_shared<FakeAuthenticator>(),
                                 std::make_shared<ScriptedTransport>([](const testing::RecordedRequest&, size_t) {
                                   return ScriptedTransport::Failure("Get \"https://127.0.0.1:1/x\": refused");
                                 }));
        client->Retry.give_up = RetryPolicy{}.give_up;
        executeRequestJson("/x", "GET", "", nullptr, *client);
      },
      ::testing::ExitedWithCode(1), "Error processing HTTP request: Get \"https://127.0.0.1:1/x\": refused");
}

// Five attempts, an attempt line each, pauses of 2 to 5 s between them, a fresh
// authentication and a whole body every time, then the end of the run with the last failure.
TEST(RequestExecutorScriptedTest, FiveAttemptLinesWithGrowingPausesThenTheEnd) {
  auto transport = std::make_shared<ScriptedTransport>([](const testing::RecordedRequest&, size_t i) {
    return ScriptedTransport::Failure("refused " + std::to_string(i + 1));
  });
  auto auth = std::make_shared<FakeAuthenticator>();
  auto client = MakeClient("https://svc", auth, transport);
  std::vector<int> pauses;
  std::vector<std::string> ends;
  client->Retry.pause = [&](std::chrono::seconds s) { pauses.push_back(static_cast<int>(s.count())); };
  client->Retry.give_up = [&](const std::string& line, const std::string&) { ends.push_back(line); };
  CaptureOutput capture;
  ExecutorResult r = executeRequestJson("/x", "POST", "{\"a\":1}", nullptr, *client);
  capture.Stop();
  EXPECT_EQ(capture.out(),
            "Attempt 1/5 failed: refused 1. Retrying...\nAttempt 2/5 failed: refused 2. Retrying...\n"
            "Attempt 3/5 failed: refused 3. Retrying...\nAttempt 4/5 failed: refused 4. Retrying...\n"
            "Attempt 5/5 failed: refused 5. Retrying...\n");
  EXPECT_EQ(pauses, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(ends, std::vector<std::string>{"Error processing HTTP request: refused 5"});
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Error(), "Error processing HTTP request: refused 5");
  auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 5u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].url, "https://svc/x");
    EXPECT_EQ(sent[i].body, "{\"a\":1}") << i;
    EXPECT_EQ(sent[i].header.Get("Authorization"), "Bearer fake-" + std::to_string(i + 1));
  }
}

// A token request that failed as `cause` did, as the core's problems wrap it.
class TokenFailure : public platform::ErrorValue {
 public:
  explicit TokenFailure(platform::Error cause) : cause_(std::move(cause)) {}
  std::string Error() const override { return "unable to get token: " + cause_->Error(); }
  std::vector<platform::Error> Unwrap() const override { return {cause_}; }

 private:
  platform::Error cause_;
};

class FailingAuthenticator : public core::Authenticator {
 public:
  explicit FailingAuthenticator(platform::Error failure) : failure_(std::move(failure)) {}
  platform::Error Authenticate(platform::http::HttpRequest&) override { return failure_; }
  std::string AuthenticationType() const override { return "failing"; }
  platform::Error Validate() const override { return nullptr; }

 private:
  platform::Error failure_;
};

// A failure that no later attempt can mend (a certificate, a proxy's 407, a missing bundle)
// ends the call at its first attempt, with the line saying so and no pause; the same failure
// found while fetching a token does too.
TEST(RequestExecutorScriptedTest, AFailureThatCannotPassOnRetryIsTriedOnce) {
  for (bool inToken : {false, true}) {
    SCOPED_TRACE(inToken ? "in the token request" : "in the service request");
    auto lasting = std::make_shared<platform::http::TransportError>(
        60, "Get \"https://svc/x\": SSL certificate problem", "https://svc/x",
        platform::http::TransportError::Lasting::Yes);
    auto transport = std::make_shared<ScriptedTransport>(
        [&](const testing::RecordedRequest&, size_t) -> ScriptedTransport::Reply { return std::unexpected(lasting); });
    std::shared_ptr<core::Authenticator> auth = std::make_shared<FakeAuthenticator>();
    if (inToken) auth = std::make_shared<FailingAuthenticator>(std::make_shared<TokenFailure>(lasting));
    auto client = MakeClient("https://svc", auth, transport);
    std::vector<int> pauses;
    std::vector<std::string> ends;
    client->Retry.pause = [&](std::chrono::seconds s) { pauses.push_back(static_cast<int>(s.count())); };
    client->Retry.give_up = [&](const std::string& line, const std::string&) { ends.push_back(line); };
    CaptureOutput capture;
    ExecutorResult r = executeRequestJson("/x", "GET", "", nullptr, *client);
    capture.Stop();
    const std::string failure = inToken ? "unable to get token: " + lasting->Error() : lasting->Error();
    EXPECT_EQ(capture.out(), "Attempt 1/5 failed: " + failure + ". Not retrying: another attempt would fail the same way.\n");
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(ends, std::vector<std::string>{"Error processing HTTP request: " + failure});
    EXPECT_NE(r.error, nullptr);
    EXPECT_EQ(transport->requests().size(), inToken ? 0u : 1u);
  }
}

// A policy of fewer attempts is honoured, and the first answer ends the retries.
TEST(RequestExecutorScriptedTest, AnAnswerEndsTheRetries) {
  auto transport = std::make_shared<ScriptedTransport>([](const testing::RecordedRequest&, size_t i) {
    return i < 2 ? ScriptedTransport::Failure("reset") : ScriptedTransport::Answer(200, "ok");
  });
  auto client = MakeClient("https://svc", std::make_shared<FakeAuthenticator>(), transport);
  CaptureOutput capture;
  ExecutorResult r = executeRequestJson("/x", "GET", "", nullptr, *client);
  capture.Stop();
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.body.view(), "ok");
  EXPECT_EQ(transport->requests().size(), 3u);

  auto failing = std::make_shared<ScriptedTransport>(
      [](const testing::RecordedRequest&, size_t) { return ScriptedTransport::Failure("reset"); });
  auto two = MakeClient("https://svc", std::make_shared<FakeAuthenticator>(), failing);
  two->Retry.attempts = 2;
  CaptureOutput capture2;
  r = executeRequestJson("/x", "GET", "", nullptr, *two);
  capture2.Stop();
  EXPECT_EQ(failing->requests().size(), 2u);
  EXPECT_TRUE(capture2.out().ends_with("Attempt 2/2 failed: reset. Retrying...\n")) << capture2.out();
}

TEST_F(RequestExecutorTest, DotSegmentIdsAreSentInsideTheirSegment) {
  auto client = Client(std::make_shared<FakeAuthenticator>());
  CaptureOutput capture;
  (void)api::MigrateUsecase("..", "inv1", "acc", *client);
  (void)api::MigrateUsecase(".", "..", "acc", *client);
  (void)vesk::GetAsset("..", "cat1", "catalog_id", "acc", *client);
  (void)vesk::GetAsset("a.b", "cat1", "catalog_id", "acc", *client);
  capture.Stop();
  EXPECT_EQ(server.targets(), (std::vector<std::string>{
                                  "/v1/aigov/inventories/inv1/ai_usecases/%2E%2E/migrate?bss_account_id=acc",
                                  "/v1/aigov/inventories/%2E%2E/ai_usecases/%2E/migrate?bss_account_id=acc",
                                  "/v2/assets/%2E%2E?catalog_id=cat1&bss_account_id=acc",
                                  "/v2/assets/a.b?catalog_id=cat1&bss_account_id=acc",
                              }));
}

TEST_F(RequestExecutorTest, ErrorLineShowsTheServerUrlWithoutItsPassword) {
  std::string url = "https://user:s3cret@127.0.0.1:" + std::to_string(server.port());
  auto client = MakeClient(url, std::make_shared<FakeAuthenticator>());
  CaptureOutput capture;
  ExecutorResult r = executeRequestJson("/status/404", "GET", "", nullptr, *client);
  capture.Stop();
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(capture.err().find("s3cret"), std::string::npos) << capture.err();
  EXPECT_NE(capture.err().find("URL: https://user:***@127.0.0.1:" + std::to_string(server.port()) + "/status/404."),
            std::string::npos)
      << capture.err();
}

// The libcurl client's own failure text, as the attempt lines and the last line show it.
TEST(RequestExecutorLineTest, AttemptAndFatalLinesShowNoPassword) {
  auto client = MakeClient("https://user:s3cret@127.0.0.1:1", std::make_shared<FakeAuthenticator>());
  std::string end;
  client->Retry.give_up = [&](const std::string& line, const std::string&) { end = line; };
  CaptureOutput capture;
  executeRequestJson("/x", "GET", "", nullptr, *client);
  capture.Stop();
  std::string out = capture.out() + capture.err();
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_NE(out.find("Attempt 5/5 failed: Get \"https://user:***@127.0.0.1:1/x\": "), std::string::npos) << out;
  EXPECT_TRUE(end.starts_with("Error processing HTTP request: Get \"https://user:***@127.0.0.1:1/x\": ")) << end;
  EXPECT_EQ(end.find("s3cret"), std::string::npos) << end;
}

// Eight tasks share one client, its authenticator and its throttle gate, and make ten calls
// each; the first attempt of every third call gets no answer. All eight are in flight at once
// (the first eight requests are held until they are); every call gets its own answer (the
// transport echoes the body) once; each attempt is signed anew, with a token of its own; and
// each failed attempt has its whole line.
TEST(RequestExecutorConcurrencyTest, TasksSharingAClientEachGetTheirOwnAnswer) {
  constexpr int kTasks = 8, kCalls = 10;
  auto failsOnce = [](const std::string& body) { return std::stoi(body.substr(body.find('-') + 1)) % 3 == 0; };
  std::mutex mu;
  std::set<std::string> failed;  // the calls whose first attempt failed
  ScriptedTransport* self = nullptr;
  std::atomic<bool> all_arrived{false};  // seen once, for every held request
  auto transport = std::make_shared<ScriptedTransport>([&](const testing::RecordedRequest& request, size_t index) {
    if (index < kTasks)
      testing::WaitUntil([&] { return all_arrived = all_arrived || self->in_flight() >= kTasks; });
    if (failsOnce(request.body)) {
      std::lock_guard lock(mu);
      if (failed.insert(request.body).second) return ScriptedTransport::Failure("reset " + request.body);
    }
    return ScriptedTransport::Answer(200, request.body);
  });
  self = transport.get();
  auto auth = std::make_shared<FakeAuthenticator>();
  auto client = MakeClient("https://svc", auth, transport);
  client->Retry.throttle = std::make_shared<ThrottleGate>();
  std::vector<std::string> wrong[kTasks];  // per task: what went amiss
  CaptureOutput capture;
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) {
        std::string body = std::to_string(t) + "-" + std::to_string(c);
        ExecutorResult r = executeRequestJson("/x", "POST", body, nullptr, *client);
        if (r.error || r.body.view() != body) wrong[t].push_back(body + ": " + (r.error ? r.error->Error() : r.body.str()));
      }
    });
  }
  for (auto& t : tasks) t.join();
  capture.Stop();

  for (int t = 0; t < kTasks; ++t) EXPECT_TRUE(wrong[t].empty()) << "task " << t << ": " << wrong[t].front();
  EXPECT_EQ(transport->max_in_flight(), static_cast<size_t>(kTasks));
  size_t retried = 0;
  for (int t = 0; t < kTasks; ++t)
    for (int c = 0; c < kCalls; ++c) retried += failsOnce("0-" + std::to_string(c)) ? 1 : 0;
  auto sent = transport->requests();
  EXPECT_EQ(sent.size(), static_cast<size_t>(kTasks * kCalls) + retried);
  std::set<std::string> tokens;
  for (const auto& r : sent) tokens.insert(r.header.Get("Authorization"));
  EXPECT_EQ(tokens.size(), sent.size()) << "a token of its own for every attempt";
  EXPECT_EQ(static_cast<size_t>(auth->calls()), sent.size());
  EXPECT_EQ(testing::Lines(capture.out()), retried);
  for (const auto& body : failed)
    EXPECT_TRUE(testing::Has(capture.out(), "Attempt 1/5 failed: reset " + body + ". Retrying...\n")) << body;
}

}  // namespace
}  // namespace tarnwick::client
