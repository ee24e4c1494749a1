#include "client/connection_hint.h"

#include <curl/curl.h>

#include <cstdlib>

#include "platform/http/client.h"
#include "platform/http/headers.h"
#include "platform/http/transport.h"
#include "platform/url/url.h"

namespace tarnwick::client {
namespace {

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Whose request failed, as the hint names it: the service (named by --server, which also names
// the platform's authorization endpoint beneath it) or the token service at its own URL.
struct Party {
  bool service = true;
  std::string origin;  // the token service's scheme, host and port
  // What the operator changes to reach the token service elsewhere.
  std::string TokenSetting() const {
    const char* custom = std::getenv("TARNWICK_IAM_URL");
    return custom && *custom ? "TARNWICK_IAM_URL" : "--environment-name";
  }
};

Party PartyOf(const std::string& failed, const std::string& service) {
  auto f = platform::url::Parse(failed);
  auto s = platform::url::Parse(service);
  if (!f || !s) return {};
  auto same = [](const platform::url::URL& a, const platform::url::URL& b) {
    return platform::http::EqualFold(a.scheme, b.scheme) && platform::http::EqualFold(a.host, b.host) &&
           a.port == b.port;
  };
  if (same(*f, *s)) return {};
  return Party{false, f->scheme + "://" + f->Authority()};
}

}  // namespace

std::string ConnectionHint(const platform::Error& failure, const std::string& serviceURL) {
  auto transport = platform::FindInChain<platform::http::TransportError>(failure);
  if (!transport) return {};
  const int code = transport->curl_code();
  const std::string message = transport->Error();
  const std::string url = transport->url().empty() ? serviceURL : transport->url();
  const Party party = PartyOf(url, serviceURL);
  auto target = platform::url::Parse(url);
  const bool https = url.size() >= 8 && platform::http::EqualFold(std::string_view(url).substr(0, 8), "https://");
  const std::string proxy = platform::http::ProxyFromEnvironment(url);
  const std::string variable = https ? "HTTPS_PROXY" : "HTTP_PROXY";

  if (!proxy.empty()) {
    const std::string named = "the proxy named by " + variable + " (" + platform::url::Redacted(proxy) + ")";
    if (transport->proxy_wants_credentials() || Has(message, "407")) {
      // A proxy URL with user information sent credentials; the proxy turned them down.
      if (Has(proxy, "@"))
        return named + " refused the credentials given (407): check the user name and password in " + variable;
      return named + " wants credentials (407): give them in the variable as http://user:password@proxy:port";
    }
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT)
      return named + " cannot be reached: check " + variable + ", or list the server's host in NO_PROXY";
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
    const bool wrongHost = Has(message, "subject name") || Has(message, "does not match") || Has(message, "no alternative");
    if (!party.service) {
      const std::string named = "the certificate of the token service at " + party.origin;
      if (wrongHost) return named + " is not for its host: check the host name in " + party.TokenSetting();
      return named + " is not trusted: trust the certificate authority that issued it with --ca-cert PATH or "
                     "SSL_CERT_FILE (a PEM bundle)";
    }
    if (wrongHost) return "the server's certificate is not for the host in --server: check the host name in --server";
    return "the server's certificate is not trusted: trust the certificate authority that issued it "
           "with --ca-cert PATH or SSL_CERT_FILE (a PEM bundle)";
  }
  if (code == CURLE_COULDNT_CONNECT && target) {
    if (!party.service)
      return "the token service at " + party.origin +
             " cannot be reached (the connection was refused or never made): check " + party.TokenSetting();
    std::string port = target->port.empty() ? (https ? "443" : "80") : target->port;
    return "nothing listens at " + target->host + " port " + port +
           " (the connection was refused or never made): check the host and port in --server";
  }
  return {};
}

}  // namespace tarnwick::client
