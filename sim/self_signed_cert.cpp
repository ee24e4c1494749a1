/*
 * Makes a fresh key and a certificate signed with it, in memory, and returns both as OpenSSL
 * objects and as PEM text.
 */
#include "self_signed_cert.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <functional>
#include <stdexcept>

namespace tarnwick::sim {
namespace {

std::string ToPem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  // The BIO still owns this buffer, so the bytes are copied before it is freed.
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

SelfSignedCert MakeSelfSignedCert() {
  SelfSignedCert out;
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!out.key) throw std::runtime_error("cannot make a key");
  out.cert.reset(X509_new(), X509_free);
  X509* x = out.cert.get();
  // Versions count from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Starts an hour back, so a client whose clock lags a little still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, out.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, as self-signing requires.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                                "DNS:localhost,IP:127.0.0.1")) {
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (!X509_sign(x, out.key.get(), EVP_sha256())) throw std::runtime_error("cannot sign");
  out.cert_pem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, x); });
  out.key_pem = ToPem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, out.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace tarnwick::sim
