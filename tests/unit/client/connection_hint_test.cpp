// The hint after five failed attempts: from libcurl's code and text, and the proxy the
// environment names for the request.
#include "client/connection_hint.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http/transport.h"

namespace tarnwick::client {
namespace {

class ConnectionHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVars) unsetenv(name);
  }
  void TearDown() override { SetUp(); }
  static constexpr const char* kProxyVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",    "https_proxy",
                                               "NO_PROXY",   "no_proxy",   "TARNWICK_IAM_URL"};
};

platform::Error Failed(int code, const std::string& detail) {
  return std::make_shared<platform::http::TransportError>(code, "Get \"https://svc.example:8443/x\": " + detail);
}

TEST_F(ConnectionHintTest, OneHintPerFailureAPersonCanMend) {
  const std::string url = "https://svc.example:8443/x";
  struct Case {
    const char* proxy;  // HTTPS_PROXY, or nullptr
    int code;
    std::string detail;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {nullptr, CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate",
       "the server's certificate is not trusted: trust the certificate authority that issued it with --ca-cert "
       "PATH or SSL_CERT_FILE (a PEM bundle)"},
      {nullptr, CURLE_PEER_FAILED_VERIFICATION,
       "SSL: no alternative certificate subject name matches target host name 'svc.example'",
       "the server's certificate is not for the host in --server: check the host name in --server"},
      {nullptr, CURLE_COULDNT_CONNECT, "Failed to connect to svc.example port 8443 after 0 ms: Connection refused",
       "nothing listens at svc.example port 8443 (the connection was refused or never made): check the host and "
       "port in --server"},
      {"http://127.0.0.2:3999", CURLE_COULDNT_CONNECT,
       "Failed to connect to 127.0.0.2 port 3999 after 0 ms: Connection refused",
       "the proxy named by HTTPS_PROXY (http://127.0.0.2:3999) cannot be reached: check HTTPS_PROXY, or list the "
       "server's host in NO_PROXY"},
      {"http://user:S3CRET@proxy.example:3128", CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407",
       "the proxy named by HTTPS_PROXY (http://user:***@proxy.example:3128) refused the credentials given (407): "
       "check the user name and password in HTTPS_PROXY"},
      {"http://proxy.example:3128", CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407",
       "the proxy named by HTTPS_PROXY (http://proxy.example:3128) wants credentials (407): give them in "
       "the variable as http://user:password@proxy:port"},
      {"http://proxy.example:3128", CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: proxy.example",
       "the proxy named by HTTPS_PROXY (http://proxy.example:3128) cannot be reached: check HTTPS_PROXY, or list "
       "the server's host in NO_PROXY"},
      // Nothing a person at the command line can do better than the error says.
      {nullptr, CURLE_RECV_ERROR, "Connection reset by peer", ""},
      {nullptr, CURLE_OPERATION_TIMEDOUT, "Operation timed out", ""},
  };
  for (const auto& c : cases) {
    if (c.proxy) setenv("HTTPS_PROXY", c.proxy, 1);
    else unsetenv("HTTPS_PROXY");
    EXPECT_EQ(ConnectionHint(Failed(c.code, c.detail), url), c.hint) << c.detail;
  }
  // The token service's request failed, not the service's: the hint names it and what points
  // there. The platform's endpoint beneath --server is the service's party.
  unsetenv("HTTPS_PROXY");
  setenv("TARNWICK_IAM_URL", "https://iam.private.example:9443", 1);
  auto failedAt = [](const std::string& at, int code, const std::string& detail) {
    return std::make_shared<platform::http::TransportError>(code, "Post \"" + at + "\": " + detail, at);
  };
  EXPECT_EQ(ConnectionHint(failedAt("https://iam.private.example:9443/identity/token", CURLE_COULDNT_CONNECT,
                                    "Connection refused"),
                           url),
            "the token service at https://iam.private.example:9443 cannot be reached (the connection was refused or "
            "never made): check TARNWICK_IAM_URL");
  EXPECT_EQ(ConnectionHint(failedAt("https://iam.private.example:9443/identity/token", CURLE_PEER_FAILED_VERIFICATION,
                                    "SSL: no alternative certificate subject name matches target host name"),
                           url),
            "the certificate of the token service at https://iam.private.example:9443 is not for its host: check the "
            "host name in TARNWICK_IAM_URL");
  unsetenv("TARNWICK_IAM_URL");
  EXPECT_EQ(ConnectionHint(failedAt("https://iam.vellix.cloud/identity/token", CURLE_PEER_FAILED_VERIFICATION,
                                    "SSL certificate problem: self-signed certificate in certificate chain"),
                           url),
            "the certificate of the token service at https://iam.vellix.cloud is not trusted: trust the certificate "
            "authority that issued it with --ca-cert PATH or SSL_CERT_FILE (a PEM bundle)");
  EXPECT_EQ(ConnectionHint(failedAt("https://svc.example:8443/brellum-api/v1/authorize", CURLE_COULDNT_CONNECT,
                                    "Failed to connect to svc.example port 8443 after 0 ms: Connection refused"),
                           url),
            "nothing listens at svc.example port 8443 (the connection was refused or never made): check the host and "
            "port in --server");
  // Not a transport failure (the service answered, a token was refused): no hint.
  EXPECT_EQ(ConnectionHint(platform::NewError("unable to get token"), url), "");
}

}  // namespace
}  // namespace tarnwick::client
