// A self-signed certificate and key for a loopback HTTPS server, made at start so that no
// key material is ever stored in the repository.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tarnwick::sim {

struct SelfSignedCert {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::string cert_pem;
  std::string key_pem;
};

// A P-256 key with a certificate for "localhost" and 127.0.0.1, valid for a day.
SelfSignedCert MakeSelfSignedCert();

}  // namespace tarnwick::sim
