#include "platform/url/credential_url.h"

#include <arpa/inet.h>

#include <cctype>

#include "platform/url/url.h"

namespace tarnwick::platform::url {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  std::string h = Lower(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Result<std::string> CredentialURL(const std::string& given, std::string_view source, std::string_view exposes) {
  size_t sep = given.find("://");
  if (sep == std::string::npos) return "https://" + given;
  if (Lower(given.substr(0, sep)) != "http") return given;
  auto parsed = Parse(given);
  if (parsed && IsLoopbackHost(parsed->host)) return given;
  return std::unexpected(NewError(std::string(source) + " \"" + Redacted(given) + "\" is plain HTTP, which would send " +
                                  std::string(exposes) +
                                  " unencrypted; use https:// (http:// is accepted only for a loopback host)"));
}

}  // namespace tarnwick::platform::url
