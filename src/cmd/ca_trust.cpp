#include "cmd/ca_trust.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnwick::cmd {
namespace {

// Why the bundle at `path` cannot serve, or null.
platform::Error CheckBundle(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return platform::NewError(path + " is a directory, not a PEM bundle");
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::NewError("open " + path + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return platform::NewError("read " + path + ": " + std::strerror(errno));
  if (text.empty()) return platform::NewError(path + " is empty");
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return platform::NewError(path + " holds no PEM certificate");
  return nullptr;
}

platform::Error Named(const std::string& what, const std::string& path, const platform::Error& why) {
  return platform::NewError(what + " \"" + path + "\" cannot be used: " + why->Error());
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

platform::Result<CaTrust> caTrust(const std::string& caCertFlag) {
  CaTrust trust;
  if (!caCertFlag.empty()) {
    if (platform::Error err = CheckBundle(caCertFlag)) return std::unexpected(Named("--ca-cert", caCertFlag, err));
    trust.file = caCertFlag;
    return trust;
  }
  // SSL_CERT_FILE first, then CURL_CA_BUNDLE, as tools built on libcurl read them.
  for (const char* variable : {kCertFileVariable, kCurlBundleVariable}) {
    trust.file = Env(variable);
    if (trust.file.empty()) continue;
    if (platform::Error err = CheckBundle(trust.file)) return std::unexpected(Named(variable, trust.file, err));
    break;
  }
  // A list of directories separated by ":", as OpenSSL reads it; one that is missing is passed
  // over as OpenSSL passes it over, so one list can serve machines that keep their
  // certificates in different places. A list with no directory in it is refused.
  trust.dir = Env(kCertDirVariable);
  if (!trust.dir.empty()) {
    bool any = false;
    for (size_t start = 0; start <= trust.dir.size() && !any;) {
      size_t colon = trust.dir.find(':', start);
      std::string entry = trust.dir.substr(start, colon == std::string::npos ? colon : colon - start);
      std::error_code ec;
      any = !entry.empty() && std::filesystem::is_directory(entry, ec);
      start = colon == std::string::npos ? trust.dir.size() + 1 : colon + 1;
    }
    if (!any) {
      const bool list = trust.dir.find(':') != std::string::npos;
      return std::unexpected(
          Named(kCertDirVariable, trust.dir, platform::NewError(list ? "names no directory" : "not a directory")));
    }
  }
  return trust;
}

}  // namespace tarnwick::cmd
