// Which certificate authorities a run trusts, from --ca-cert and the environment as operators
// set it: SSL_CERT_FILE, else CURL_CA_BUNDLE; SSL_CERT_DIR as a list of directories.
#include "cmd/ca_trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/temp_dir.h"

namespace tarnwick::cmd {
namespace {

class CaTrustTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : {kCertFileVariable, kCurlBundleVariable, kCertDirVariable}) unsetenv(name);
  }
  testing::TempDir dir;
};

TEST_F(CaTrustTest, EnvironmentAsOperatorsSetIt) {
  const std::string pem = dir.Write("ca.pem", "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n");
  const std::string other = dir.Write("other.pem", "-----BEGIN CERTIFICATE-----\ny\n-----END CERTIFICATE-----\n");
  const std::string text = dir.Write("text.pem", "not a certificate\n");
  const std::string folder = dir.path(), missing = dir / "missing";
  struct Case {
    std::map<std::string, std::string> env;
    std::string file, dir;  // the trust wanted
    std::string error;      // or the error wanted
  };
  const std::vector<Case> cases = {
      {{}, "", "", ""},
      {{{"SSL_CERT_FILE", pem}}, pem, "", ""},
      {{{"CURL_CA_BUNDLE", pem}}, pem, "", ""},
      {{{"SSL_CERT_FILE", pem}, {"CURL_CA_BUNDLE", other}}, pem, "", ""},
      {{{"CURL_CA_BUNDLE", text}}, "", "", "CURL_CA_BUNDLE \"" + text + "\" cannot be used: " + text + " holds no PEM certificate"},
      {{{"SSL_CERT_DIR", folder}}, "", folder, ""},
      {{{"SSL_CERT_DIR", missing + ":" + folder}}, "", missing + ":" + folder, ""},
      {{{"SSL_CERT_DIR", folder + ":"}}, "", folder + ":", ""},
      {{{"SSL_CERT_DIR", missing}}, "", "", "SSL_CERT_DIR \"" + missing + "\" cannot be used: not a directory"},
      {{{"SSL_CERT_DIR", missing + ":" + pem}}, "", "",
       "SSL_CERT_DIR \"" + missing + ":" + pem + "\" cannot be used: names no directory"},
  };
  for (const Case& c : cases) {
    Clear();
    std::string where;
    for (const auto& [name, value] : c.env) {
      setenv(name.c_str(), value.c_str(), 1);
      where += name + "=" + value + " ";
    }
    auto trust = caTrust("");
    if (!c.error.empty()) {
      ASSERT_FALSE(trust) << where;
      EXPECT_EQ(trust.error()->Error(), c.error) << where;
      continue;
    }
    ASSERT_TRUE(trust) << where << trust.error()->Error();
    EXPECT_EQ(trust->file, c.file) << where;
    EXPECT_EQ(trust->dir, c.dir) << where;
  }
}

}  // namespace
}  // namespace tarnwick::cmd
