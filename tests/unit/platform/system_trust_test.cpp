#include "platform/http/system_trust.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::platform::http {
namespace {

// The layouts of the distributions the static release runs on: which bundle or directory it
// takes on each, given the files that exist there.
TEST(SystemTrustTest, TakesTheBundleOfEachDistribution) {
  struct Case {
    const char* system;
    std::set<std::string> files, dirs;
    std::string file, dir;
  };
  const std::vector<Case> cases = {
      {"Debian, Ubuntu", {"/etc/ssl/certs/ca-certificates.crt"}, {"/etc/ssl/certs"},
       "/etc/ssl/certs/ca-certificates.crt", ""},
      {"enterprise Linux 8, 9", {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {"/etc/pki/tls/certs"}, "/etc/pki/tls/certs/ca-bundle.crt", ""},
      {"enterprise Linux, extracted store only", {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}, {},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""},
      {"SUSE", {"/etc/ssl/ca-bundle.pem", "/var/lib/ca-certificates/ca-bundle.pem"}, {"/etc/ssl/certs"},
       "/etc/ssl/ca-bundle.pem", ""},
      {"SUSE, store only", {"/var/lib/ca-certificates/ca-bundle.pem"}, {}, "/var/lib/ca-certificates/ca-bundle.pem", ""},
      {"Alpine with ca-certificates", {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem"}, {"/etc/ssl/certs"},
       "/etc/ssl/certs/ca-certificates.crt", ""},
      {"Alpine, bare", {"/etc/ssl/cert.pem"}, {}, "/etc/ssl/cert.pem", ""},
      {"a hashed directory only", {}, {"/etc/pki/tls/certs"}, "", "/etc/pki/tls/certs"},
      {"nothing", {}, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    auto trust = FindSystemTrust(
        false, [&](const std::string& p) { return c.files.contains(p); },
        [&](const std::string& p) { return c.dirs.contains(p); });
    EXPECT_TRUE(trust.needed);
    EXPECT_EQ(trust.file, c.file);
    EXPECT_EQ(trust.dir, c.dir);
    EXPECT_EQ(trust.found(), !c.file.empty() || !c.dir.empty());
  }
}

// A libcurl that knows its own store (Debian's) is left alone: nothing is looked at.
TEST(SystemTrustTest, ALibcurlWithItsOwnStoreIsLeftAlone) {
  int probes = 0;
  auto probe = [&](const std::string&) { return ++probes, true; };
  auto trust = FindSystemTrust(true, probe, probe);
  EXPECT_FALSE(trust.needed);
  EXPECT_FALSE(trust.found());
  EXPECT_EQ(probes, 0);
}

// This build's libcurl is Debian's, which names its bundle: the dynamic build adds nothing.
TEST(SystemTrustTest, TheDynamicBuildUsesLibcurlsOwnStore) { EXPECT_FALSE(ProcessSystemTrust().needed); }

TEST(SystemTrustTest, TheMessageNamesEveryPathTriedAndHowToNameABundle) {
  const std::string message = NoSystemTrustMessage();
  for (const char* path : kSystemBundleFiles) EXPECT_NE(message.find(path), std::string::npos) << path;
  for (const char* path : kSystemBundleDirs) EXPECT_NE(message.find(path), std::string::npos) << path;
  for (const char* way : {"--ca-cert PATH", "SSL_CERT_FILE=PATH", "SSL_CERT_DIR=PATH"})
    EXPECT_NE(message.find(way), std::string::npos) << way;
}

}  // namespace
}  // namespace tarnwick::platform::http
