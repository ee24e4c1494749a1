// Which certificate authorities the run trusts: --ca-cert when given, else SSL_CERT_FILE (or
// CURL_CA_BUNDLE) and SSL_CERT_DIR, else the system's store. Services run under a private CA, or behind a proxy that
// inspects TLS, are then reached with verification on instead of off.
#pragma once

#include <string>

#include "platform/error.h"

namespace tarnwick::cmd {

struct CaTrust {
  std::string file;  // a PEM bundle; "" for none
  std::string dir;   // directories of hashed certificates, separated by ":"; "" for none
};

inline constexpr const char* kCertFileVariable = "SSL_CERT_FILE";
inline constexpr const char* kCertDirVariable = "SSL_CERT_DIR";
inline constexpr const char* kCurlBundleVariable = "CURL_CA_BUNDLE";

// The trust of the run from the --ca-cert value ("" when not given) and the environment. A
// bundle that cannot be read, is empty or holds no PEM certificate, or a directory variable
// naming no directory at all, is an error naming the flag or variable and the path; every request
// would fail on it anyway, after its five attempts.
platform::Result<CaTrust> caTrust(const std::string& caCertFlag);

}  // namespace tarnwick::cmd
