// How the tool reaches the service: over TLS unless the operator names a loopback plain-http
// address, with a user agent of its own, trusting a private certificate authority when told.
#include <gtest/gtest.h>

#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/json/value.h"
#include "support/e2e.h"
#include "support/loopback.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::connection_e2e {
namespace {

using testing::Has;
using testing::kHeartbeatRoute;
using testing::kListingRoute;
using testing::kTokenRoute;
using testing::SimProcess;
using testing::SimScenario;
using testing::TempDir;

const std::string A1 = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

SimScenario Scenario() {
  return {
      .api_keys = {"key"},
      .accounts = {
          {.id = A1, .inventories = {{.id = "i", .usecases = {{.id = "u1", .name = "First"}}}}}}};
}

class ConnectionE2E : public testing::ToolTest {
 protected:
  ConnectionE2E() { base_args = {"-a", A1}; }
  // Options with no trust from the test's environment in the way: only `env`'s.
  static testing::ProcessOptions Untrusting(std::map<std::string, std::string> env = {}) {
    testing::ProcessOptions o;
    o.env = std::move(env);
    o.unset_env = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
    return o;
  }
  // The service behind the proxy of HTTPS_PROXY (Basic credentials: no token request), without
  // -v; the proxy's password shows nowhere.
  testing::ProcessResult RunThroughProxy(const std::string& proxy,
                                         const std::vector<std::string>& extra = {}) {
    verbose = false;
    credentials = {"-i", "id", "-t", "secret"};
    return RunAt("https://vellix.example:443", "https://127.0.0.1:9", extra,
                 Untrusting({{"HTTPS_PROXY", proxy}}));
  }
};

// "127.0.0.1:PORT" used to go out as plain http, credentials and all; it now means https.
TEST_F(ConnectionE2E, ServerWithoutSchemeIsReachedOverTls) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  ASSERT_TRUE(sim.url().starts_with("https://")) << sim.url();
  const std::string bare = sim.url().substr(std::string("https://").size());
  auto r = RunAt(bare, sim.url(), {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, "Vellix connection successful")) << r.out << r.err;
  EXPECT_GE(sim.Requests(kListingRoute), 1);
}

// Plain http to a host off this machine is refused before any request: nothing is
// authenticated, no connection is proved, no attempt is made.
TEST_F(ConnectionE2E, PlainHttpToAnotherHostIsRefusedUpFront) {
  verbose = false;
  for (const std::string server : {"http://vellix.example.com:8080", "HTTP://user:S3CRET@vellix.example.com"}) {
    auto r = RunAt(server, "https://127.0.0.1:9", {});
    EXPECT_EQ(r.status, 1) << server << "\n" << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: --server \"")) << r.err;
    EXPECT_TRUE(Has(r.err, "is plain HTTP, which would send the credentials unencrypted")) << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "S3CRET")) << r.out << r.err;
    EXPECT_EQ(r.out, "") << r.out;
    EXPECT_EQ(testing::Lines(r.err), 1u) << r.err;
  }
}

// The token request carries the API key: a plain-http token service off this machine is
// refused as --server is, before any request, with the variable named.
TEST_F(ConnectionE2E, PlainHttpTokenServiceIsRefusedUpFront) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = RunAt(sim.url(), "http://iam.vellix.example:8080", {});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err,
            "Error: TARNWICK_IAM_URL \"http://iam.vellix.example:8080\" is plain HTTP, which would send the API key "
            "unencrypted; use https:// (http:// is accepted only for a loopback host)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(sim.LogEntries().empty());
}

// Every service request names the tool and its version (the one --version prints); the token
// request keeps the user agent of its own.
TEST_F(ConnectionE2E, ServiceRequestsCarryTheToolsUserAgent) {
  auto version = testing::RunTarnwick({"--version"});
  ASSERT_EQ(version.status, 0);
  ASSERT_TRUE(version.out.starts_with("tarnwick ") && version.out.ends_with("\n")) << version.out;
  const std::string agent = "tarnwick/" + version.out.substr(9, version.out.size() - 10);
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int service = 0, token = 0;
  for (const auto& e : sim.LogEntries()) {
    const auto* header = e.Find("headers")->Find("User-Agent");
    const std::string& path = e.Find("path")->Text();
    if (path.starts_with("/identity/token")) {
      ++token;
      ASSERT_NE(header, nullptr) << path;
      EXPECT_NE(header->Text(), agent) << path;
    } else {
      ++service;
      ASSERT_NE(header, nullptr) << path;
      EXPECT_EQ(header->Text(), agent) << path;
    }
  }
  EXPECT_GE(service, 2);  // the heartbeat and the listing at least
  EXPECT_GE(token, 1);
}

std::string HintOf(const testing::ProcessResult& r) {
  const size_t fatal = r.err.rfind("Error processing HTTP request: ");
  if (fatal == std::string::npos) return "(no fatal line)";
  return r.err.substr(r.err.find('\n', fatal) + 1);
}

// A directory holding `pem` under its subject's hash, as OpenSSL looks certificates up there.
std::string HashedDirectory(const std::string& folder, const std::string& pem) {
  std::filesystem::create_directories(folder);
  FILE* in = std::fopen(pem.c_str(), "r");
  X509* cert = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) std::fclose(in);
  if (!cert) return folder;
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  std::filesystem::copy_file(pem, folder + "/" + name, std::filesystem::copy_options::overwrite_existing);
  return folder;
}

// The simulator's certificate is made at its start and signed by itself, like a private CA's.
// With verification on, it is trusted through --ca-cert or SSL_CERT_FILE, and refused without.
TEST_F(ConnectionE2E, PrivateCertificateAuthorityTrustedThroughFlagOrEnvironment) {
  const std::string pem = dir.path() + "/sim-ca.pem";
  SimProcess sim(Scenario(), {"--cert-out", pem});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  verbose = false;

  auto r = Run(sim, {"--ca-cert", pem}, Untrusting());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "Vellix connection successful")) << r.err;

  r = Run(sim, {}, Untrusting({{"SSL_CERT_FILE", pem}}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "Vellix connection successful")) << r.err;

  // Or through SSL_CERT_DIR, a list of directories as OpenSSL reads it (the first one missing).
  r = Run(sim, {},
          Untrusting({{"SSL_CERT_DIR",
                       dir.path() + "/missing:" + HashedDirectory(dir.path() + "/hashed", pem)}}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "Vellix connection successful")) << r.err;

  // Without either, the first attempt fails on the certificate, and no later one could do
  // better: the run ends there.
  const int64_t tokens = sim.Requests(kTokenRoute);
  r = Run(sim, {}, Untrusting());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Attempt 1/5 failed: ")) << r.out;
  EXPECT_TRUE(Has(r.out, ". Not retrying: another attempt would fail the same way.\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "Attempt 2/5")) << r.out;
  EXPECT_FALSE(Has(r.err, "Vellix connection successful")) << r.err;
  EXPECT_EQ(sim.Requests(kTokenRoute), tokens);
  // The fatal line, then the hint, and nothing after.
  const size_t fatal = r.err.rfind("Error processing HTTP request: ");
  ASSERT_NE(fatal, std::string::npos) << r.err;
  const std::string tail = r.err.substr(r.err.find('\n', fatal) + 1);
  EXPECT_EQ(testing::Lines(tail), 1u) << r.err;
  EXPECT_TRUE(Has(tail, " hint: the server's certificate is not trusted: trust the certificate authority that "
                        "issued it with --ca-cert PATH or SSL_CERT_FILE (a PEM bundle)\n"))
      << r.err;
}

// The token service is a party of its own: when its request fails, the hint names it at its URL
// and the setting that points there, not --server, which was fine.
TEST_F(ConnectionE2E, ATokenServiceThatFailsIsNamedInTheHint) {
  const std::string pem = dir.path() + "/sim-ca.pem", otherPem = dir.path() + "/other-ca.pem";
  SimProcess sim(Scenario(), {"--cert-out", pem});
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  // A token service whose certificate (made for 127.0.0.1 and localhost) names another host.
  SimProcess other(Scenario(), {"--cert-out", otherPem, "--host", "127.0.0.2"});
  ASSERT_TRUE(other.ok()) << other.stderr_text();
  const std::string bundle = dir.Write("bundle.pem", TempDir::Read(pem) + TempDir::Read(otherPem));
  testing::RefusingPort refusing;
  const std::string down = "https://127.0.0.1:" + std::to_string(refusing.port());
  struct Case {
    std::string iam;
    std::string hint;
    int attempts;
  };
  const Case cases[] = {
      {down,
       "the token service at " + down + " cannot be reached (the connection was refused or never made): check "
       "TARNWICK_IAM_URL\n",
       5},
      {other.url(),
       "the certificate of the token service at " + other.url() +
           " is not for its host: check the host name in TARNWICK_IAM_URL\n",
       1},
  };
  verbose = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iam);
    auto r = RunAt(sim.url(), c.iam, {"--ca-cert", bundle}, Untrusting());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Attempt " + std::to_string(c.attempts) + "/5 failed: ")) << r.out;
    EXPECT_FALSE(Has(r.out, "Attempt " + std::to_string(c.attempts + 1) + "/5")) << r.out;
    const std::string hint = HintOf(r);
    EXPECT_EQ(testing::Lines(hint), 1u) << r.err;
    EXPECT_TRUE(Has(hint, " hint: " + c.hint)) << r.err;
  }
  EXPECT_EQ(sim.Requests(kHeartbeatRoute), 0);
}

// A bundle that cannot serve is refused before any request, naming the flag or variable.
TEST_F(ConnectionE2E, UnusableBundleIsRefusedUpFront) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  const std::string empty = dir.path() + "/empty.pem", text = dir.path() + "/text.pem";
  std::ofstream(empty).flush();
  std::ofstream(text) << "not a certificate\n";
  struct Case {
    std::string flag;                       // --ca-cert, or "" for none
    std::map<std::string, std::string> env;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {dir.path() + "/missing.pem", {},
       "Error: --ca-cert \"" + dir.path() + "/missing.pem\" cannot be used: open " + dir.path() +
           "/missing.pem: No such file or directory"},
      {empty, {}, "Error: --ca-cert \"" + empty + "\" cannot be used: " + empty + " is empty"},
      {text, {}, "Error: --ca-cert \"" + text + "\" cannot be used: " + text + " holds no PEM certificate"},
      {dir.path(), {}, "Error: --ca-cert \"" + dir.path() + "\" cannot be used: " + dir.path() + " is a directory, not a PEM bundle"},
      {"", {{"SSL_CERT_FILE", empty}}, "Error: SSL_CERT_FILE \"" + empty + "\" cannot be used: " + empty + " is empty"},
      {"", {{"SSL_CERT_DIR", empty}}, "Error: SSL_CERT_DIR \"" + empty + "\" cannot be used: not a directory"},
  };
  verbose = false;
  for (const auto& c : cases) {
    std::vector<std::string> args;
    if (!c.flag.empty()) args = {"--ca-cert", c.flag};
    auto r = Run(sim, args, Untrusting(c.env));
    EXPECT_EQ(r.status, 1) << c.first_line << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, c.first_line + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(sim.LogEntries().empty());
}

// A proxy on loopback that answers every request, CONNECT included, with 407.
class AuthenticatingProxy {
 public:
  AuthenticatingProxy() : fd_(testing::ListenOnLoopback(port_)) {
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        ++requests_;
        static constexpr char kAnswer[] =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(c, kAnswer, sizeof kAnswer - 1);
        close(c);
      }
    });
  }
  ~AuthenticatingProxy() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A refused connection may pass on a later attempt: five of them, the fatal line, then the hint.
TEST_F(ConnectionE2E, ProxyThatRefusesTheConnectionIsNamedInTheHint) {
  testing::RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  auto r = RunThroughProxy("http://user:S3CRET@127.0.0.1:" + port);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Attempt 5/5 failed: ")) << r.out;
  const std::string hint = HintOf(r);
  EXPECT_EQ(testing::Lines(hint), 1u) << r.err;
  EXPECT_TRUE(Has(hint, " hint: the proxy named by HTTPS_PROXY (http://user:***@127.0.0.1:" + port +
                            ") cannot be reached: check HTTPS_PROXY, or list the server's host in NO_PROXY\n"))
      << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "S3CRET")) << r.out << r.err;
}

// A 407 is the proxy's verdict on the credentials, which no retry changes: one request reaches
// the proxy (a proxy with a lockout counts every one), the run ends at once, and the hint tells
// credentials refused from credentials missing. The reason is in the summary file and the audit
// log's end record too, though no account started.
TEST_F(ConnectionE2E, ProxyThatWantsCredentialsIsAskedOnceAndTheHintSaysWhy) {
  struct Case {
    std::string userinfo;
    std::string hint;
  };
  const Case cases[] = {
      {"user:S3CRET@", "refused the credentials given (407): check the user name and password in HTTPS_PROXY\n"},
      {"", "wants credentials (407): give them in the variable as http://user:password@proxy:port\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userinfo);
    AuthenticatingProxy proxy;
    const std::string port = std::to_string(proxy.port());
    const std::string summary = dir.path() + "/summary.json", audit = dir.path() + "/audit.jsonl";
    auto r = RunThroughProxy("http://" + c.userinfo + "127.0.0.1:" + port,
                             {"--summary-file", summary, "--audit-log", audit});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(proxy.requests(), 1);
    EXPECT_TRUE(Has(r.out, "Attempt 1/5 failed: ")) << r.out;
    EXPECT_TRUE(Has(r.out, ". Not retrying: another attempt would fail the same way.\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "Attempt 2/5")) << r.out;
    const std::string hint = HintOf(r);  // the audit log's head follows it
    EXPECT_EQ(testing::Lines(hint), 2u) << r.err;
    const std::string shown = c.userinfo.empty() ? "" : "user:***@";
    EXPECT_TRUE(Has(hint, " hint: the proxy named by HTTPS_PROXY (http://" + shown + "127.0.0.1:" + port + ") " + c.hint))
        << r.err;
    const size_t fatal = r.err.rfind("Error processing HTTP request: ");
    ASSERT_NE(fatal, std::string::npos) << r.err;
    const std::string line = r.err.substr(fatal, r.err.find('\n', fatal) - fatal);
    auto document = testing::ReadSummaryFile(summary);
    ASSERT_TRUE(document.has_value());
    ASSERT_NE(document->Find("error"), nullptr) << TempDir::Read(summary);
    EXPECT_EQ(document->Find("error")->Text(), line);
    const std::string records = TempDir::Read(audit);
    auto recorded = testing::AuditRecords(records);
    ASSERT_FALSE(recorded.empty()) << records;
    const auto& end = recorded.back();
    EXPECT_EQ(testing::RecordType(end), "run_end");
    ASSERT_NE(end.Find("error"), nullptr) << records;
    EXPECT_EQ(end.Find("error")->Text(), line);
    EXPECT_FALSE(Has(r.out + r.err + TempDir::Read(summary) + records, "S3CRET")) << r.out << r.err;
  }
}

// A password with an unencoded "@" or ":" cannot be split as meant: refused before any request,
// saying how to write it.
TEST_F(ConnectionE2E, ProxyPasswordThatNeedsEncodingIsRefusedUpFront) {
  AuthenticatingProxy proxy;
  const std::string port = std::to_string(proxy.port());
  for (const std::string bad : {"@", ":"}) {
    auto r = RunThroughProxy("http://user:S3" + bad + "CRET@127.0.0.1:" + port);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: HTTPS_PROXY \"http://user:***@127.0.0.1:" + port + "\" has an unencoded \"" + bad +
                         "\" in its password: percent-encode it (\"@\" as %40, \":\" as %3A)\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(proxy.requests(), 0);
}

}  // namespace
}  // namespace tarnwick::connection_e2e
