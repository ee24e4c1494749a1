#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/connect_proxy.h"
#include "support/loopback.h"
#include "support/test_server.h"

namespace tarnwick::platform::http {
namespace {

using testing::TestServer;

// Proxy variables of the machine running the tests must not steer these requests.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVars) unsetenv(name);
  }
  void TearDown() override { SetUp(); }
  static constexpr const char* kProxyVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                               "https_proxy", "NO_PROXY",   "no_proxy"};
};

HttpClient InsecureClient() {
  ClientSettings s;
  s.verify_tls = false;
  return HttpClient(s);
}

Result<HttpResponse> Get(HttpClient& client, const std::string& url) {
  HttpRequest req;
  req.url = url;
  return client.Do(req);
}

TEST_F(HttpClientTest, CertificateVerificationOnRefusesSelfSignedOffAccepts) {
  TestServer server;
  server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  server.Start();

  HttpClient strict;
  auto refused = Get(strict, server.url() + "/x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error()->Error().find("Get \"" + server.url() + "/x\": "), std::string::npos);

  strict.DisableTLSVerification();
  auto ok = Get(strict, server.url() + "/x");
  ASSERT_TRUE(ok.has_value()) << ok.error()->Error();
  EXPECT_EQ(ok->status_code, 200);
  EXPECT_EQ(ok->status, "200 OK");
  EXPECT_EQ(ok->body.view(), "hello");
  EXPECT_EQ(ok->header.Get("content-type"), "text/plain");
  EXPECT_GE(ok->body.spare(), Buffer::kPadding);
}

TEST_F(HttpClientTest, ServerOfferingOnlyTls11IsRefused) {
  TestServer server;
  SSL_CTX_set_security_level(server.ssl_context(), 0);
  SSL_CTX_set_min_proto_version(server.ssl_context(), TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(server.ssl_context(), TLS1_1_VERSION);
  server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("old", "text/plain");
  });
  server.Start();
  HttpClient client = InsecureClient();
  EXPECT_FALSE(Get(client, server.url() + "/x").has_value());
}

TEST_F(HttpClientTest, FollowsRedirectChainsUpToTen) {
  TestServer server;
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("arrived", "text/plain");
    res.set_redirect("/hop/" + std::to_string(n - 1));
  });
  server.Start();
  HttpClient client = InsecureClient();
  auto ten = Get(client, server.url() + "/hop/10");
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->body.view(), "arrived");
  EXPECT_FALSE(Get(client, server.url() + "/hop/11").has_value());
}

TEST_F(HttpClientTest, AuthorizationNeverFollowsARedirectToAnotherHost) {
  TestServer target;
  std::string seen_auth = "unset";
  target.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    res.set_content("ok", "text/plain");
  });
  target.Start();
  TestServer origin;
  std::string origin_auth;
  origin.server().Get("/start", [&](const httplib::Request& req, httplib::Response& res) {
    origin_auth = req.get_header_value("Authorization");
    // Same address, another host name: a different host as far as credentials go.
    res.set_redirect("https://localhost:" + std::to_string(target.port()) + "/landing");
  });
  origin.Start();

  HttpClient client = InsecureClient();
  HttpRequest req;
  req.url = origin.url() + "/start";
  req.header.Set("Authorization", "Bearer secret");
  auto res = client.Do(req);
  ASSERT_TRUE(res.has_value()) << res.error()->Error();
  EXPECT_EQ(res->body.view(), "ok");
  EXPECT_EQ(origin_auth, "Bearer secret");
  EXPECT_EQ(seen_auth, "");
}

TEST_F(HttpClientTest, HttpsProxyFromTheEnvironmentIsUsed) {
  TestServer server;
  server.server().Get("/via", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tunnelled", "text/plain");
  });
  server.Start();
  testing::ConnectProxy proxy;
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);

  HttpClient client = InsecureClient();
  auto res = Get(client, "https://service.example:" + std::to_string(server.port()) + "/via");
  ASSERT_TRUE(res.has_value()) << res.error()->Error();
  EXPECT_EQ(res->body.view(), "tunnelled");
  EXPECT_EQ(proxy.tunnels(), 1);
  ASSERT_EQ(proxy.targets().size(), 1u);
  EXPECT_EQ(proxy.targets()[0], "service.example:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, ProxyChoiceByScheme) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string url;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {{}, "https://a.example/x", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://a.example/x", "http://p:1"},
      {{{"https_proxy", "http://p:2"}}, "https://a.example/x", "http://p:2"},
      {{{"HTTPS_PROXY", "http://P:1"}, {"https_proxy", "http://p:2"}}, "https://a.example", "http://P:1"},
      {{{"HTTP_PROXY", "http://p:3"}}, "https://a.example/x", ""},
      {{{"HTTP_PROXY", "http://p:3"}}, "http://a.example/x", "http://p:3"},
      {{{"http_proxy", "http://p:4"}}, "http://a.example/x", "http://p:4"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.example"}}, "https://a.example/x", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example"}}, "https://a.example/x", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "b.example, x.a.example"}}, "https://a.example", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://a.example/x", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.example:8443"}}, "https://a.example:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.example:8443"}}, "https://a.example:9443/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.1:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost/", ""},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    EXPECT_EQ(ProxyFromEnvironment(c.url), c.proxy) << c.url << " " << c.env.size();
  }
}

class HttpClientConcurrencyTest : public HttpClientTest {};

TEST_F(HttpClientConcurrencyTest, ConnectionsAreReusedAcrossThreads) {
  TestServer server;
  server.server().Get("/n", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.Start();
  HttpClient client = InsecureClient();
  constexpr int kThreads = 8, kEach = 25;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(Get(client, server.url() + "/n").has_value());
      });
  }
  EXPECT_EQ(server.requests(), size_t{kThreads * kEach});
  EXPECT_LE(server.connections(), size_t{kThreads});
}

TEST_F(HttpClientTest, SendsOnlyTheCallersHeadersAndAnEmptyPostBody) {
  TestServer server;
  httplib::Headers seen;
  std::string body = "unset";
  server.server().Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    body = req.body;
    res.status = 204;
  });
  server.Start();
  HttpClient client = InsecureClient();
  HttpRequest req;
  req.method = "POST";
  req.url = server.url() + "/p";
  req.header.Set("Content-Type", "application/json");
  auto res = client.Do(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, "204 No Content");
  EXPECT_EQ(body, "");
  EXPECT_EQ(seen.count("Content-Type"), 1u);
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen.find("Content-Length")->second, "0");
  EXPECT_EQ(seen.count("Accept"), 0u);
  EXPECT_EQ(seen.count("User-Agent"), 0u);
}

TEST_F(HttpClientTest, StreamedBodyAndItsFailure) {
  TestServer server;
  std::string got;
  server.server().Put("/s", [&](const httplib::Request& req, httplib::Response& res) {
    got = req.body;
    res.set_content("stored", "text/plain");
  });
  server.Start();

  class Chunks : public BodySource {
   public:
    explicit Chunks(bool fail) : fail_(fail) {}
    Result<size_t> Read(char* into, size_t) override {
      if (n_ == 3) {
        if (fail_) return std::unexpected(NewError("source broke"));
        return size_t{0};
      }
      into[0] = static_cast<char>('a' + n_++);
      return size_t{1};
    }

   private:
    bool fail_;
    int n_ = 0;
  };
  HttpClient client = InsecureClient();
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url() + "/s";
  req.body = std::make_shared<Chunks>(false);
  auto res = client.Do(req);
  ASSERT_TRUE(res.has_value()) << res.error()->Error();
  EXPECT_EQ(got, "abc");

  req.body = std::make_shared<Chunks>(true);
  auto failed = client.Do(req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error()->Error(), "source broke");
}

// One connection, answered with the given raw bytes, then closed.
class RawServer {
 public:
  explicit RawServer(std::string answer) {
    fd_ = testing::ListenOnLoopback(port_, 1);
    thread_ = std::thread([this, answer] {
      int c = accept(fd_, nullptr, nullptr);
      char buf[4096];
      (void)!read(c, buf, sizeof buf);
      (void)!write(c, answer.data(), answer.size());
      close(c);
    });
  }
  ~RawServer() {
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_;
  std::thread thread_;
};

TEST_F(HttpClientTest, BodyCutShortKeepsTheResponseAndReportsTheReadError) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
  HttpClient client;
  auto res = Get(client, raw.url());
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status_code, 200);
  EXPECT_EQ(res->body.view(), "only ten b");
  ASSERT_NE(res->body_error, nullptr);
}

TEST_F(HttpClientTest, ConnectionClosedBeforeAnyAnswerIsATransportError) {
  RawServer raw("");
  HttpClient client;
  auto res = Get(client, raw.url());
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<TransportError>(res.error()), nullptr);
}

TEST_F(HttpClientTest, RequestTimeLimit) {
  TestServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  server.Start();
  ClientSettings s;
  s.verify_tls = false;
  s.request_timeout = std::chrono::milliseconds(200);
  HttpClient client(s);
  EXPECT_FALSE(Get(client, server.url() + "/slow").has_value());
}

}  // namespace
}  // namespace tarnwick::platform::http
