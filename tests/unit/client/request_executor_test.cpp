#include "client/request_executor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

#include "client/api/governance_api.h"
#include "client/vesk/get_asset.h"
#include "platform/term/interrupt.h"
#include "support/capture.h"
#include "support/fake_client.h"
#include "support/test_server.h"

namespace tarnwick::client {
namespace {

using testing::CaptureOutput;
using testing::FakeAuthenticator;
using testing::MakeClient;
using testing::TestServer;

class RequestExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRetryPause([this](std::chrono::seconds s) { pauses.push_back(static_cast<int>(s.count())); });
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
  void TearDown() override { SetRetryPause([](std::chrono::seconds) {}); }

  TestServer server;
  httplib::Request seen;
  std::vector<int> pauses;
};

TEST_F(RequestExecutorTest, FirstAuthenticationFailsThenTheRequestGoesOnce) {
  auto auth = std::make_shared<FakeAuthenticator>(1);
  auto client = MakeClient(server.url(), auth);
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
  auto client = MakeClient(server.url(), std::make_shared<FakeAuthenticator>());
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
  auto client = MakeClient(server.url(), std::make_shared<FakeAuthenticator>());
  CaptureOutput capture;
  ExecutorResult r = executeRequestJson("/empty-error", "GET", "", nullptr, *client);
  capture.Stop();
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Error(), "");
  EXPECT_TRUE(capture.err().ends_with(". Response: 404 Not Found \n")) << capture.err();
}

TEST_F(RequestExecutorTest, PostWithoutBodyCarriesJsonContentTypeAndCredentials) {
  auto client = MakeClient(server.url(), std::make_shared<FakeAuthenticator>());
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
  SetRetryPause([](std::chrono::seconds s) { platform::term::SleepUnlessInterrupted(s); });
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::term::RequestStop(SIGINT);
  });
  auto client = MakeClient("https://127.0.0.1:1", std::make_shared<FakeAuthenticator>());
  auto before = std::chrono::steady_clock::now();
  ExecutorResult r = executeRequestJson("/x", "GET", "", nullptr, *client);
  bool cut_short = std::chrono::steady_clock::now() - before < std::chrono::seconds(2);
  stopper.join();
  platform::term::ResetForTest();
  SetRetryPause([](std::chrono::seconds) {});
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(r.error->Error().starts_with("interrupted before attempt 2: Get \"https://127.0.0.1:1/x\"")) << r.error->Error();
  EXPECT_TRUE(cut_short) << "the call waited out the whole pause";
}

TEST(RequestExecutorDeathTest, FiveFailedAttemptsEndTheProcess) {
  EXPECT_EXIT(
      {
        std::vector<int> pauses;
        SetRetryPause([&](std::chrono::seconds s) { pauses.push_back(static_cast<int>(s.count())); });
        // Nothing listens on port 1 of loopback.
        auto client = MakeClient("https://127.0.0.1:1", std::make_shared<FakeAuthenticator>());
        executeRequestJson("/x", "GET", "", nullptr, *client);
      },
      ::testing::ExitedWithCode(1), "Error processing HTTP request: Get \"https://127.0.0.1:1/x\": ");
}

TEST(RequestExecutorProcessTest, FiveAttemptLinesWithGrowingPauses) {
  // The same failure, in a child whose standard output is read back.
  std::string out;
  int status = 0;
  {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], STDOUT_FILENO);
      dup2(pipefd[1], STDERR_FILENO);
      SetRetryPause([](std::chrono::seconds s) {
        std::printf("pause %lld\n", static_cast<long long>(s.count()));
        std::fflush(stdout);
      });
      auto client = MakeClient("https://127.0.0.1:1", std::make_shared<FakeAuthenticator>());
      executeRequestJson("/x", "GET", "", nullptr, *client);
      _exit(0);
    }
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (int k = 1; k <= 5; ++k) {
    size_t at = out.find("Attempt " + std::to_string(k) + "/5 failed: Get \"https://127.0.0.1:1/x\": ");
    EXPECT_NE(at, std::string::npos) << out;
    if (k < 5) {
      EXPECT_NE(out.find("pause " + std::to_string(k + 1)), std::string::npos) << out;
    }
  }
  EXPECT_NE(out.find(" Retrying...\n"), std::string::npos);
  EXPECT_NE(out.find("Error processing HTTP request: "), std::string::npos);
}

TEST_F(RequestExecutorTest, DotSegmentIdsAreSentInsideTheirSegment) {
  auto client = MakeClient(server.url(), std::make_shared<FakeAuthenticator>());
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

// Runs `body` in a child process; its exit status and all it wrote to stdout and stderr.
std::pair<int, std::string> RunInChild(const std::function<void()>& body) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    body();
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, out};
}

TEST(RequestExecutorProcessTest, AttemptAndFatalLinesShowNoPassword) {
  auto [status, out] = RunInChild([] {
    SetRetryPause([](std::chrono::seconds) {});
    auto client = MakeClient("https://user:s3cret@127.0.0.1:1", std::make_shared<FakeAuthenticator>());
    executeRequestJson("/x", "GET", "", nullptr, *client);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_NE(out.find("Attempt 5/5 failed: Get \"https://user:***@127.0.0.1:1/x\": "), std::string::npos) << out;
  EXPECT_NE(out.find("Error processing HTTP request: Get \"https://user:***@127.0.0.1:1/x\": "), std::string::npos)
      << out;
}

}  // namespace
}  // namespace tarnwick::client
