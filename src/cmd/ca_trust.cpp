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
  trust.file = Env(kCertFileVariable);
  if (!trust.file.empty()) {
    if (platform::Error err = CheckBundle(trust.file))
      return std::unexpected(Named(kCertFileVariable, trust.file, err));
  }
  trust.dir = Env(kCertDirVariable);
  if (!trust.dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(trust.dir, ec))
      return std::unexpected(Named(kCertDirVariable, trust.dir, platform::NewError("not a directory")));
  }
  return trust;
}

}  // namespace tarnwick::cmd
