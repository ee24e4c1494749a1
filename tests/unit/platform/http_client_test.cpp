#include "platform/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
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
  EXPECT_GE(ok->body.spare(), memory::Buffer::kPadding);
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

// The client's user agent goes with every request, redirected ones too; a caller's own
// User-Agent (a token request's) replaces it.
TEST_F(HttpClientTest, UserAgentOfTheSettingsUnlessTheCallerSetsOne) {
  TestServer server;
  std::vector<std::string> agents;
  std::mutex mu;
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/x", 307); });
  server.server().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    agents.push_back(req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "(none)");
    res.status = 204;
  });
  server.Start();
  ClientSettings s;
  s.verify_tls = false;
  s.user_agent = "tarnwick/9.8.7";
  HttpClient client(s);
  ASSERT_TRUE(Get(client, server.url() + "/x"));
  ASSERT_TRUE(Get(client, server.url() + "/moved"));
  HttpRequest own;
  own.url = server.url() + "/x";
  own.header.Set("User-Agent", "token-fetcher/1.0");
  ASSERT_TRUE(client.Do(own));
  std::lock_guard lock(mu);
  EXPECT_EQ(agents, (std::vector<std::string>{"tarnwick/9.8.7", "tarnwick/9.8.7", "token-fetcher/1.0"}));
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

// Writes all of `bytes`, or fewer when the peer has gone; never raises SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One connection: the request is read, `answer` writes the raw answer, the connection closes.
class RawServer {
 public:
  explicit RawServer(std::string answer)
      : RawServer([answer](int fd) { SendAll(fd, answer); }) {}
  explicit RawServer(std::function<void(int fd)> answer) {
    fd_ = testing::ListenOnLoopback(port_, 1);
    thread_ = std::thread([this, answer] {
      int c = accept(fd_, nullptr, nullptr);
      char buf[4096];
      (void)!read(c, buf, sizeof buf);
      answer(c);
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

// Records what the transport offers a body sink; takes answers below 400 (as the decoding sink
// does), refuses more than `limit` bytes.
class RecordingSink : public BodySink {
 public:
  explicit RecordingSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Open(const HttpResponse& head) override {
    opens.push_back(head.status_code);
    body.clear();
    return head.status_code < 400;
  }
  bool Take(std::string_view bytes) override {
    if (body.size() + bytes.size() > limit_) return false;
    body.append(bytes);
    ++pieces;
    return true;
  }
  std::vector<int> opens;
  std::string body;
  int pieces = 0;

 private:
  size_t limit_;
};

TEST_F(HttpClientTest, ABodySinkTakesEachFinalAnswersBodyAsItArrives) {
  const std::string big = std::string(300000, 'x') + "end";
  TestServer server;
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/json");
  });
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/big");
    res.set_content("the redirect's own body", "text/plain");
  });
  server.server().Get("/error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("no", "text/plain");
  });
  server.Start();
  HttpClient client = InsecureClient();
  auto send = [&](const std::string& url, RecordingSink& sink) {
    HttpRequest req;
    req.url = url;
    req.body_sink = &sink;
    return client.Do(req);
  };

  // Opened again for the answer after a redirect: what it took of the first is void.
  RecordingSink followed;
  auto res = send(server.url() + "/moved", followed);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->body_in_sink);
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(followed.opens, (std::vector<int>{302, 200}));
  EXPECT_EQ(followed.body, big);
  EXPECT_GT(followed.pieces, 1);

  // An answer the sink declines keeps its body in the response, as without a sink.
  RecordingSink declined;
  res = send(server.url() + "/error", declined);
  ASSERT_TRUE(res.has_value());
  EXPECT_FALSE(res->body_in_sink);
  EXPECT_EQ(res->body.view(), "no");

  // A sink that cannot hold the body ends the exchange with a reading error.
  RecordingSink small(1000);
  res = send(server.url() + "/big", small);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->body_in_sink);
  ASSERT_NE(res->body_error, nullptr);
  EXPECT_NE(res->body_error->Error().find("answer body too large to hold"), std::string::npos);

  // A body cut short: the part read is in the sink, and the reading error is reported.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
  RecordingSink cut;
  res = send(raw.url(), cut);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->body_in_sink);
  EXPECT_EQ(cut.body, "only ten b");
  EXPECT_NE(res->body_error, nullptr);
}

TEST_F(HttpClientTest, ConnectionClosedBeforeAnyAnswerIsATransportError) {
  RawServer raw("");
  HttpClient client;
  auto res = Get(client, raw.url());
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<TransportError>(res.error()), nullptr);
}

// The caller's probe for giving an exchange up; a plain function, as HttpRequest asks.
std::atomic<bool> give_up{false};
bool GiveUp() { return give_up.load(); }

// Takes an answer's body and, with its first bytes, has the probe say to give the exchange up.
class GivingUpSink : public BodySink {
 public:
  bool Open(const HttpResponse&) override { return true; }
  bool Take(std::string_view bytes) override {
    body.append(bytes);
    give_up = true;
    return true;
  }
  std::string body;
};

// A caller that no longer wants the answer abandons the exchange: before the request goes out
// (nothing reaches the server), or while the answer still arrives (the transfer ends, where the
// server would have held it open for ever), with a CancelledError that says so.
TEST_F(HttpClientTest, AnExchangeIsAbandonedWhenTheCallersProbeSaysSo) {
  TestServer server(TestServer::Scheme::Http);
  server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.Start();
  HttpClient client;
  HttpRequest req;
  req.url = server.url() + "/x";
  req.cancelled = &GiveUp;
  give_up = true;
  auto res = client.Do(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<CancelledError>(res.error()), nullptr) << res.error()->Error();
  EXPECT_EQ(server.requests(), 0u);
  give_up = false;
  EXPECT_TRUE(client.Do(req).has_value()) << "a probe that says nothing changes nothing";

  // Headers and the first bytes of a body the server never finishes: it holds the connection
  // until the client lets go.
  RawServer stalled([](int fd) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst");
    char c;
    while (read(fd, &c, 1) > 0) {
    }
  });
  ClientSettings settings;
  settings.request_timeout = std::chrono::minutes(2);  // ends the test, should the probe go unheard
  HttpClient patient(settings);
  GivingUpSink sink;
  req.url = stalled.url();
  req.body_sink = &sink;
  res = patient.Do(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<CancelledError>(res.error()), nullptr) << res.error()->Error();
  EXPECT_EQ(res.error()->Error(), "Get \"" + stalled.url() + "\": abandoned by the caller");
  EXPECT_EQ(sink.body, "first");
  give_up = false;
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

// Caps the address space at what the process uses now plus `extra` bytes, so that a large
// allocation fails here as it would on a machine without that memory.
void LimitAddressSpace(size_t extra) {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + extra;
  setrlimit(RLIMIT_AS, &limit);
}

// For a child process: the outcome of a call on standard error, then the end of the child.
[[noreturn]] void ReportAndExit(const Result<HttpResponse>& res) {
  if (!res) {
    std::fprintf(stderr, "no response: %s\n", res.error()->Error().c_str());
    std::_Exit(3);
  }
  std::fprintf(stderr, "status %d, %zu bytes, read error: %s\n", res->status_code, res->body.size(),
               res->body_error ? res->body_error->Error().c_str() : "none");
  std::_Exit(0);
}

// The address-space limit means nothing under AddressSanitizer, which maps terabytes of shadow.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_MEMORY_LIMITS() GTEST_SKIP() << "address-space limits do not work with ASan"
#else
#define SKIP_WITHOUT_MEMORY_LIMITS() (void)0
#endif

constexpr size_t kHeadroom = size_t{160} << 20;

TEST_F(HttpClientTest, AnnouncedBodySizeIsAHintNotAReservation) {
  SKIP_WITHOUT_MEMORY_LIMITS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A terabyte announced, ten bytes sent: the call reads what came and reports the short body.
  EXPECT_EXIT(
      {
        RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nonly ten b");
        LimitAddressSpace(kHeadroom);
        HttpClient client;
        ReportAndExit(Get(client, raw.url()));
      },
      ::testing::ExitedWithCode(0), "status 200, 10 bytes, read error: Get \"http://127\\.0\\.0\\.1:[0-9]+/\": .+");
}

TEST_F(HttpClientTest, BodyTooLargeToHoldFailsThatCallOnly) {
  SKIP_WITHOUT_MEMORY_LIMITS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RawServer raw([](int fd) {
          // A client that stops reading without closing must not keep this writer forever.
          timeval limit{.tv_sec = 5, .tv_usec = 0};
          setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
          if (!SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
          std::string chunk(size_t{1} << 20, 'x');
          for (int i = 0; i < 1024 && SendAll(fd, chunk); ++i) {
          }
        });
        LimitAddressSpace(kHeadroom);
        HttpClient client;
        ReportAndExit(Get(client, raw.url()));
      },
      ::testing::ExitedWithCode(0),
      "status 200, [0-9]+ bytes, read error: Get \"http://127\\.0\\.0\\.1:[0-9]+/\": answer body too large to "
      "hold");
}

TEST_F(HttpClientTest, AnExceptionInABodyStreamFailsThatCallOnly) {
  TestServer server;
  server.server().Put("/s", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  server.Start();
  class Exploding : public BodySource {
   public:
    Result<size_t> Read(char*, size_t) override { throw std::runtime_error("stream exploded"); }
  };
  HttpClient client = InsecureClient();
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url() + "/s";
  req.body = std::make_shared<Exploding>();
  auto failed = client.Do(req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error()->Error().find("stream exploded"), std::string::npos) << failed.error()->Error();

  req.body = std::make_shared<StringBody>("whole");
  auto ok = client.Do(req);
  ASSERT_TRUE(ok.has_value()) << ok.error()->Error();
  EXPECT_EQ(ok->body.view(), "whole");
}

TEST(BufferTest, ImpossibleSizesAreRefusedNotWrappedAround) {
  memory::Buffer b("abc");
  EXPECT_FALSE(b.TryReserve(SIZE_MAX));
  EXPECT_FALSE(b.TryReserve(SIZE_MAX - memory::Buffer::kPadding + 1));
  EXPECT_THROW(b.Reserve(SIZE_MAX - 10), std::bad_alloc);
  EXPECT_EQ(b.view(), "abc");
  EXPECT_TRUE(b.TryAppend("def"));
  EXPECT_EQ(b.view(), "abcdef");
  EXPECT_GE(b.spare(), memory::Buffer::kPadding);
}

TEST_F(HttpClientTest, PathsGoOutAsBuiltWithDotSegmentsKept) {
  TestServer server;
  server.Start();
  const std::vector<std::string> paths = {"/a/../b", "/a/./b", "/v1/x/%2E%2E/y", "/a/..", "/.?q=1"};
  HttpClient client = InsecureClient();
  for (const auto& path : paths) ASSERT_TRUE(Get(client, server.url() + path).has_value()) << path;
  EXPECT_EQ(server.targets(), paths);
}

TEST_F(HttpClientTest, TransportErrorsShowTheUrlWithoutItsPassword) {
  // The refusing port is held for the test; the other URLs are malformed.
  testing::RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  const std::vector<std::string> urls = {
      "https://user:s3cret@127.0.0.1:" + port + "/x",
      "user:s3cret@127.0.0.1:" + port + "/x",
      "https://user:s%33cret@127.0.0.1:" + port + "/x",
      "http://user:s3cret@127.0.0.1:99999/x",
      "http://user:s3cret@[::1/x",
      "http://user:s3cret@127.0.0.1:1:2/x",
  };
  HttpClient client = InsecureClient();
  for (const auto& url : urls) {
    auto res = Get(client, url);
    ASSERT_FALSE(res.has_value()) << url;
    std::string message = res.error()->Error();
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("s%33cret"), std::string::npos) << message;
    EXPECT_NE(message.find("user:***@"), std::string::npos) << message;
  }
}

// Reads one HTTP/1.1 request (head and a Content-Length body) from `fd`; "" when the peer
// closed first.
std::string ReadRequest(int fd) {
  std::string got;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  while (true) {
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      head_end += 4;
      std::string head = got.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t at = head.find("content-length:");
      want = head_end + (at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10));
    }
    if (head_end != std::string::npos && got.size() >= want) return got;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    got.append(buf, static_cast<size_t>(n));
  }
}

// A keep-alive server that answers the first request of its first connection, then reads the
// second request on that same connection and closes it without a word. Later connections are
// answered normally. Every request that arrives is recorded.
class DropsSecondRequest {
 public:
  DropsSecondRequest() {
    fd_ = testing::ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      for (int conn = 0;; ++conn) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        for (int i = 0;; ++i) {
          std::string req = ReadRequest(c);
          if (req.empty()) break;
          {
            std::lock_guard lock(mu_);
            requests_.push_back(req);
          }
          if (conn == 0 && i == 1) break;  // read, then closed unanswered
          SendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
        close(c);
      }
    });
  }
  ~DropsSecondRequest() {
    stop_ = true;
    int port = port_;
    int poke = socket(AF_INET, SOCK_STREAM, 0);  // wakes the accept loop
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    (void)connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    thread_.join();
    close(poke);
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m"; }
  // How many requests arrived whose text contains `mark`.
  size_t Count(std::string_view mark) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const std::string& r) {
      return r.find(mark) != std::string::npos;
    }));
  }

 private:
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

// A request the server has read and dropped is not sent again behind the caller's back,
// whatever its method: the caller retries (and says so, and counts the attempt against its
// rate) or not, and the service sees one copy per call.
TEST_F(HttpClientTest, ARequestDroppedOnAReusedConnectionIsNotSentAgainSilently) {
  struct Case {
    std::string name;
    std::string method;
    std::shared_ptr<BodySource> body;
  };
  const std::vector<Case> cases = {
      {"post-with-body", "POST", std::make_shared<StringBody>("second-body")},
      {"post-empty", "POST", nullptr},
      {"patch-with-body", "PATCH", std::make_shared<StringBody>("second-body")},
      {"delete", "DELETE", nullptr},
      {"get", "GET", nullptr},
      {"head", "HEAD", nullptr},
      {"options", "OPTIONS", nullptr},
  };
  for (const auto& c : cases) {
    DropsSecondRequest server;
    HttpClient client;
    HttpRequest first;
    first.method = "POST";
    first.url = server.url();
    first.header.Set("X-Mark", "first");
    first.body = std::make_shared<StringBody>("first-body");
    ASSERT_TRUE(client.Do(first).has_value()) << c.name;

    HttpRequest second;
    second.method = c.method;
    second.url = server.url();
    second.header.Set("X-Mark", "second");
    second.body = c.body;
    auto res = client.Do(second);
    ASSERT_FALSE(res.has_value()) << c.name;
    EXPECT_NE(res.error()->Error().find("the connection closed before the answer; the request is not "
                                        "sent again by the transport"),
              std::string::npos)
        << c.name << ": " << res.error()->Error();
    EXPECT_EQ(server.Count("X-Mark: second"), 1u) << c.name;
  }
}

// 307 and 308 repeat the method and the whole body at the new place; 301 and 302 turn a POST
// into a GET, 303 turns anything into a GET; a body that is dropped takes its type along.
TEST_F(HttpClientTest, RedirectsRepeatOrDropTheBodyByStatus) {
  struct Case {
    int status;
    std::string method;
    std::string landed_method;
    std::string landed_body;
  };
  const std::vector<Case> cases = {
      {307, "POST", "POST", "grant_type=apikey&apikey=k"},
      {308, "POST", "POST", "grant_type=apikey&apikey=k"},
      {307, "PUT", "PUT", "grant_type=apikey&apikey=k"},
      {301, "POST", "GET", ""},
      {302, "POST", "GET", ""},
      {303, "POST", "GET", ""},
      {303, "PUT", "GET", ""},
      {302, "PUT", "PUT", "grant_type=apikey&apikey=k"},
  };
  TestServer server;
  std::mutex mu;
  std::string landed_method, landed_body, landed_type;
  auto land = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    landed_method = req.method;
    landed_body = req.body;
    landed_type = req.get_header_value("Content-Type");
    res.set_content("landed", "text/plain");
  };
  auto bounce = [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Location", "/landing");
  };
  server.server().Get("/landing", land).Post("/landing", land).Put("/landing", land);
  server.server().Post("/identity/token", bounce).Put("/identity/token", bounce);
  server.Start();
  HttpClient client = InsecureClient();
  for (const auto& c : cases) {
    std::string label = std::to_string(c.status) + " " + c.method;
    HttpRequest req;
    req.method = c.method;
    req.url = server.url() + "/identity/token?status=" + std::to_string(c.status);
    req.header.Set("Content-Type", "application/x-www-form-urlencoded");
    req.body = std::make_shared<StringBody>("grant_type=apikey&apikey=k");
    auto res = client.Do(req);
    ASSERT_TRUE(res.has_value()) << label << ": " << res.error()->Error();
    EXPECT_EQ(res->body.view(), "landed") << label;
    std::lock_guard lock(mu);
    EXPECT_EQ(landed_method, c.landed_method) << label;
    EXPECT_EQ(landed_body, c.landed_body) << label;
    EXPECT_EQ(landed_type, c.landed_body.empty() ? "" : "application/x-www-form-urlencoded") << label;
  }
}

// A body that cannot be read a second time fails the call on a 307 instead of sending a
// shortened body.
TEST_F(HttpClientTest, ABodyThatCannotRewindFailsA307Plainly) {
  TestServer server;
  size_t landed = 0;
  server.server().Post("/a", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/b");
  });
  server.server().Post("/b", [&](const httplib::Request&, httplib::Response& res) {
    ++landed;
    res.set_content("b", "text/plain");
  });
  server.Start();
  class Once : public BodySource {
   public:
    Result<size_t> Read(char* into, size_t size) override {
      if (done_ || size == 0) return size_t{0};
      done_ = true;
      into[0] = 'x';
      return size_t{1};
    }

   private:
    bool done_ = false;
  };
  HttpClient client = InsecureClient();
  HttpRequest req;
  req.method = "POST";
  req.url = server.url() + "/a";
  req.body = std::make_shared<Once>();
  auto res = client.Do(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error()->Error().find("cannot be sent again"), std::string::npos) << res.error()->Error();
  EXPECT_EQ(landed, 0u);
}

TEST(RedirectCredentialsTest, SameHostOrSubdomainAndNeverDownToHttp) {
  struct Case {
    std::string from, to;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"https://api.example/x", "https://api.example/y", true},
      {"http://api.example/x", "https://api.example/y", true},
      {"http://api.example:80/x", "https://api.example:443/y", true},
      {"https://api.example/x", "https://eu.api.example/y", true},
      {"https://API.example/x", "https://api.EXAMPLE/y", true},
      {"https://api.example/x", "http://api.example/y", false},
      {"https://api.example/x", "https://example/y", false},
      {"https://api.example/x", "https://other.example/y", false},
      {"https://api.example/x", "https://evilapi.example/y", false},
      {"https://api.example/x", "https://api.example.evil/y", false},
      {"https://127.0.0.1:1/x", "https://localhost:1/y", false},
      {"https://api.example/x", "not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CredentialsFollowRedirect(c.from, c.to), c.sent) << c.from << " -> " << c.to;
}

// A service reached over http that sends its callers to https on the same host still sees
// who they are; the redirect cap still holds.
TEST_F(HttpClientTest, AuthorizationFollowsAnUpgradeToHttpsOnTheSameHost) {
  TestServer secure;
  std::string seen_auth = "unset";
  secure.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    res.set_content("ok", "text/plain");
  });
  secure.Start();
  TestServer plain(TestServer::Scheme::Http);
  plain.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(secure.url() + "/landing", 308);
  });
  plain.Start();

  HttpClient client = InsecureClient();
  HttpRequest req;
  req.url = plain.url() + "/start";
  req.header.Set("Authorization", "Bearer secret");
  auto res = client.Do(req);
  ASSERT_TRUE(res.has_value()) << res.error()->Error();
  EXPECT_EQ(res->status_code, 200);
  EXPECT_EQ(seen_auth, "Bearer secret");
}

// A server that takes the connection but never completes the handshake costs the handshake
// limit, not the whole connect limit; slow answers after a handshake are not cut by it.
TEST_F(HttpClientTest, TlsHandshakeHasItsOwnLimit) {
  int port = 0;
  int fd = testing::ListenOnLoopback(port);  // the kernel completes TCP; nobody speaks TLS
  ClientSettings s;
  s.verify_tls = false;
  s.tls_handshake_timeout = std::chrono::milliseconds(300);
  HttpClient client(s);
  auto res = Get(client, "https://127.0.0.1:" + std::to_string(port) + "/x");
  close(fd);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error()->Error().find("TLS handshake timed out after 0.3 s"), std::string::npos)
      << res.error()->Error();

  TestServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    res.set_content("late", "text/plain");
  });
  server.Start();
  HttpClient fresh(s);  // closes its connections before the server stops
  for (int i = 0; i < 2; ++i) {  // a new connection, then a reused one
    auto slow = Get(fresh, server.url() + "/slow");
    ASSERT_TRUE(slow.has_value()) << i << ": " << slow.error()->Error();
    EXPECT_EQ(slow->body.view(), "late");
  }
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace tarnwick::platform::http
