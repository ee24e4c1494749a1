// The HTTP client over libcurl. One client is shared by many threads: every request borrows
// an easy handle from the client's pool and gives it back afterwards, so connections stay
// open and are reused; T threads sending N requests to one HTTP/1.1 host open about T
// connections, not N. HTTP/2 is used when the server offers it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/http/transport.h"

namespace tarnwick::platform::http {

// The client's settings; the defaults are those of the service's default client.
struct ClientSettings {
  std::chrono::milliseconds request_timeout{0};  // whole exchange; 0: no limit
  std::chrono::seconds connect_timeout{30};      // TCP connect and TLS handshake together
  std::chrono::milliseconds tls_handshake_timeout{10000};  // the TLS handshake alone
  std::chrono::seconds keepalive_interval{30};
  size_t max_idle_total = 100;   // pooled handles (each keeps its own idle connections)
  long max_idle_per_host = 0;    // 0: processors + 1
  std::chrono::seconds idle_lifetime{90};
  std::chrono::milliseconds expect_continue_wait{1000};
  long max_redirects = 10;  // followed by the client itself (see CredentialsFollowRedirect)
  bool verify_tls = true;             // server certificates checked; TLS 1.2 the lowest version
  bool proxy_from_environment = true;  // HTTP(S)_PROXY and NO_PROXY, either letter case
  // Sent as User-Agent on every request whose caller set none (a token request sets its own);
  // empty: no User-Agent unless the caller sets one.
  std::string user_agent;
  // Certificate authorities trusted for the server's and the proxy's TLS, in place of the
  // system's store when either is set: a PEM bundle, a hashed directory of certificates.
  std::string ca_file;
  std::string ca_path;
};

class EasyHandle;

class HttpClient final : public Transport {
 public:
  explicit HttpClient(ClientSettings settings = {});
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> Do(const HttpRequest& request) override;
  void DisableTLSVerification() override;

  ClientSettings settings() const;
  void SetRequestTimeout(std::chrono::milliseconds timeout);

 private:
  // A handle lent to one request, given back to the pool when the lease ends.
  struct GiveBack {
    HttpClient* owner;
    void operator()(EasyHandle* handle) const;
  };
  using Lease = std::unique_ptr<EasyHandle, GiveBack>;

  Lease Acquire();
  void Release(std::unique_ptr<EasyHandle> handle);

  mutable std::mutex mu_;
  ClientSettings settings_;
  std::vector<std::unique_ptr<EasyHandle>> idle_handles_;  // most recently used last
};

// Whether the caller's credentials (the Authorization header) go along on a redirect from
// `from` to `to`: only to the same host or a subdomain of it, and never from https to http.
bool CredentialsFollowRedirect(const std::string& from, const std::string& to);

// The proxy (as a URL) to use for a request URL by the environment variables, or "" for none.
// HTTPS_PROXY/https_proxy serve https URLs and HTTP_PROXY/http_proxy http URLs, the upper-case
// form first; NO_PROXY/no_proxy lists hosts reached directly; loopback hosts are never proxied.
std::string ProxyFromEnvironment(const std::string& request_url);

// The proxy for a request URL as above, with the variable it came from ("HTTPS_PROXY",
// "https_proxy", ...); both empty for none.
struct EnvironmentProxy {
  std::string variable;
  std::string url;
};
EnvironmentProxy EnvironmentProxyFor(const std::string& request_url);

// "@" or ":" when a proxy URL's password holds that character unencoded (its user information
// then cannot be split as the operator meant, and libcurl refuses the URL or sends a wrong
// password), "" when it holds neither.
std::string UnencodedInProxyPassword(const std::string& proxy);

}  // namespace tarnwick::platform::http
