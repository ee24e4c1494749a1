// Proxy choice from the standard environment variables. libcurl reads some of these itself
// but ignores upper-case HTTP_PROXY, so the client decides here and sets the proxy (or none)
// explicitly on every request.
#include <cstdlib>

#include "platform/http/client.h"
#include "platform/url/url.h"

namespace tarnwick::platform::http {
namespace {

// The first of the two variables that is set and not empty, with its name.
EnvironmentProxy EnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value && *value) return {name, value};
  }
  return {};
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1";
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Whether NO_PROXY names this host (and port): "*" for all, a name matches itself and every
// subdomain, a leading "." or "*." is ignored, "name:port" matches that port only.
bool Bypassed(const std::string& no_proxy, const url::URL& target) {
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = Trim(no_proxy.substr(start, comma - start));
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string port;
    if (size_t colon = entry.rfind(':');
        colon != std::string::npos && entry.find(':') == colon && entry.front() != '[') {
      port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (entry.starts_with("*.")) entry.erase(0, 2);
    else if (entry.starts_with(".")) entry.erase(0, 1);
    for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string host = target.host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool name_matches = host == entry || host.ends_with("." + entry);
    if (name_matches && (port.empty() || port == target.port)) return true;
  }
  return false;
}

}  // namespace

EnvironmentProxy EnvironmentProxyFor(const std::string& request_url) {
  auto target = url::Parse(request_url);
  if (!target) return {};
  EnvironmentProxy proxy = target->scheme == "https" ? EnvAny("HTTPS_PROXY", "https_proxy")
                           : target->scheme == "http" ? EnvAny("HTTP_PROXY", "http_proxy")
                                                      : EnvironmentProxy();
  if (proxy.url.empty() || IsLoopback(target->host)) return {};
  if (Bypassed(EnvAny("NO_PROXY", "no_proxy").url, *target)) return {};
  return proxy;
}

std::string ProxyFromEnvironment(const std::string& request_url) { return EnvironmentProxyFor(request_url).url; }

std::string UnencodedInProxyPassword(const std::string& proxy) {
  size_t start = proxy.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = proxy.find_first_of("/?#", start);
  std::string_view authority = std::string_view(proxy).substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return userinfo.find('@') == std::string_view::npos ? "" : "@";
  std::string_view password = userinfo.substr(colon + 1);
  if (password.find('@') != std::string_view::npos) return "@";
  if (password.find(':') != std::string_view::npos) return ":";
  return {};
}

}  // namespace tarnwick::platform::http
