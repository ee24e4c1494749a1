#include "platform/http/system_trust.h"

#include <curl/curl.h>

#include <filesystem>

namespace tarnwick::platform::http {
namespace {

bool UsableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 && !ec;
}

bool UsableDir(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return false;
  std::filesystem::directory_iterator it(path, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

// Whether libcurl was built knowing the system's bundle or directory (Debian's is).
bool CurlHasStore() {
  CURL* curl = curl_easy_init();
  if (!curl) return true;  // no handle, no request either: nothing to add
  char* file = nullptr;
  char* dir = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(curl, CURLINFO_CAPATH, &dir);
  bool has = (file && *file) || (dir && *dir);
  curl_easy_cleanup(curl);
  return has;
}

std::string Joined(const auto& paths) {
  std::string text;
  for (const char* path : paths) text += (text.empty() ? "" : ", ") + std::string(path);
  return text;
}

}  // namespace

SystemTrust FindSystemTrust(bool curlHasStore, const PathProbe& usableFile, const PathProbe& usableDir) {
  SystemTrust trust;
  if (curlHasStore) return trust;
  trust.needed = true;
  for (const char* path : kSystemBundleFiles) {
    if (usableFile(path)) {
      trust.file = path;
      return trust;
    }
  }
  for (const char* path : kSystemBundleDirs) {
    if (usableDir(path)) {
      trust.dir = path;
      return trust;
    }
  }
  return trust;
}

const SystemTrust& ProcessSystemTrust() {
  static const SystemTrust trust = FindSystemTrust(CurlHasStore(), UsableFile, UsableDir);
  return trust;
}

std::string NoSystemTrustMessage() {
  return "no certificate authorities to verify the server with: no CA bundle at " + Joined(kSystemBundleFiles) +
         ", and no certificates in " + Joined(kSystemBundleDirs) +
         "; name a PEM bundle with --ca-cert PATH or SSL_CERT_FILE=PATH, or a directory of hashed "
         "certificates with SSL_CERT_DIR=PATH";
}

}  // namespace tarnwick::platform::http
