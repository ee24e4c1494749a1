// The system's certificate authorities, for a libcurl built without a store of its own: the
// static release, which runs on distributions that keep their bundle in different places.
// Debian's libcurl names its bundle itself, and then nothing here is used, so the dynamic
// build trusts exactly what it always has.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace tarnwick::platform::http {

// Where the common distributions keep their PEM bundle, looked at in this order: Debian,
// Ubuntu and Alpine's ca-certificates; enterprise Linux and Fedora (old and new place);
// SUSE (both places); Alpine's and the BSD-style one.
inline constexpr std::array<const char*, 7> kSystemBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/etc/pki/tls/cacert.pem",
};
// Directories of hashed certificates, used only when no bundle is found.
inline constexpr std::array<const char*, 3> kSystemBundleDirs = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/var/lib/ca-certificates/pem",
};

struct SystemTrust {
  bool needed = false;  // libcurl has no store of its own
  std::string file;     // the bundle found; "" for none
  std::string dir;      // the directory found when no bundle is; "" for none
  bool found() const { return !file.empty() || !dir.empty(); }
};

using PathProbe = std::function<bool(const std::string&)>;

// What to trust, given whether libcurl has a store and which paths hold something: a bundle
// that `usableFile` accepts, else a directory that `usableDir` accepts.
SystemTrust FindSystemTrust(bool curlHasStore, const PathProbe& usableFile, const PathProbe& usableDir);

// The process's answer, looked up once: libcurl asked for its built-in store, the paths probed
// on the file system (a non-empty regular file; a directory with an entry).
const SystemTrust& ProcessSystemTrust();

// Why a request over TLS with verification on cannot go: the paths tried, and how to name a
// bundle instead.
std::string NoSystemTrustMessage();

}  // namespace tarnwick::platform::http
