#include "cmd/server_url.h"

#include <arpa/inet.h>

#include <cctype>

#include "platform/url/url.h"

namespace tarnwick::cmd {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  std::string h = Lower(host);
  if (h == "localhost") return true;
  // A name such as "127.example.com" is no address: only a whole IPv4 address counts.
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

platform::Result<std::string> serverURL(const std::string& given) {
  size_t sep = given.find("://");
  if (sep == std::string::npos) return "https://" + given;
  if (Lower(given.substr(0, sep)) != "http") return given;
  auto parsed = platform::url::Parse(given);
  if (parsed && isLoopbackHost(parsed->host)) return given;
  return std::unexpected(platform::NewError(
      "--server \"" + platform::url::Redacted(given) +
      "\" is plain HTTP, which would send the credentials unencrypted; use https:// (http:// is "
      "accepted only for a loopback host)"));
}

}  // namespace tarnwick::cmd
