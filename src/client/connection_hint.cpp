#include "client/connection_hint.h"

#include <curl/curl.h>

#include "platform/http/client.h"
#include "platform/http/headers.h"
#include "platform/http/transport.h"
#include "platform/url/url.h"

namespace tarnwick::client {
namespace {

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string ConnectionHint(const platform::Error& failure, const std::string& url) {
  auto transport = platform::FindInChain<platform::http::TransportError>(failure);
  if (!transport) return {};
  const int code = transport->curl_code();
  const std::string message = transport->Error();
  auto target = platform::url::Parse(url);
  const bool https = url.size() >= 8 && platform::http::EqualFold(std::string_view(url).substr(0, 8), "https://");
  const std::string proxy = platform::http::ProxyFromEnvironment(url);
  const std::string variable = https ? "HTTPS_PROXY" : "HTTP_PROXY";

  if (!proxy.empty()) {
    const std::string named = "the proxy named by " + variable + " (" + platform::url::Redacted(proxy) + ")";
    if (Has(message, "407"))
      return named + " wants credentials (407): give them in the variable as "
                     "http://user:password@proxy:port";
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT)
      return named + " cannot be reached: check " + variable + ", or list the server's host in NO_PROXY";
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
    if (Has(message, "subject name") || Has(message, "does not match") || Has(message, "no alternative"))
      return "the server's certificate is not for the host in --server: check the host name in --server";
    return "the server's certificate is not trusted: trust the certificate authority that issued it "
           "with --ca-cert PATH or SSL_CERT_FILE (a PEM bundle)";
  }
  if (code == CURLE_COULDNT_CONNECT && target) {
    std::string port = target->port.empty() ? (https ? "443" : "80") : target->port;
    return "nothing listens at " + target->host + " port " + port +
           " (the connection was refused or never made): check the host and port in --server";
  }
  return {};
}

}  // namespace tarnwick::client
