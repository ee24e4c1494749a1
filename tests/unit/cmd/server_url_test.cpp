// The --server URL: no scheme means TLS, plain http only where nothing leaves the machine.
#include "cmd/server_url.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::cmd {
namespace {

TEST(ServerURL, SchemeLessIsHttpsAndPlainHttpOnlyOnLoopback) {
  struct Case {
    std::string given;
    std::string want;  // "" when refused
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8444", "https://127.0.0.1:8444"},
      {"vellix.example.com", "https://vellix.example.com"},
      {"https://vellix.example.com:443", "https://vellix.example.com:443"},
      {"HTTPS://vellix.example.com", "HTTPS://vellix.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.10.20.30", "http://127.10.20.30"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"HTTP://LocalHost", "HTTP://LocalHost"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://vellix.example.com", ""},
      {"HTTP://vellix.example.com:80", ""},
      {"http://127.example.com", ""},
      {"http://128.0.0.1", ""},
      {"http://[::2]", ""},
      {"http://localhost.example.com", ""},
      {"http://", ""},
  };
  for (const auto& c : cases) {
    auto got = serverURL(c.given);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.given;
    } else {
      ASSERT_TRUE(got) << c.given << ": " << got.error()->Error();
      EXPECT_EQ(*got, c.want) << c.given;
    }
  }
}

TEST(ServerURL, RefusalNamesTheUrlWithoutItsPassword) {
  auto got = serverURL("http://user:S3CRET@vellix.example.com");
  ASSERT_FALSE(got);
  const std::string message = got.error()->Error();
  EXPECT_EQ(message.find("S3CRET"), std::string::npos) << message;
  EXPECT_NE(message.find("\"http://user:***@vellix.example.com\" is plain HTTP"), std::string::npos) << message;
}

// The token service gets the API key: the same rule, the variable named.
TEST(ServerURL, TheIamUrlFollowsTheSameRule) {
  struct Case {
    const char* value;  // nullptr: unset
    bool refused;
  };
  const Case cases[] = {{nullptr, false},
                        {"", false},
                        {"https://iam.internal.example", false},
                        {"iam.internal.example:8443", false},
                        {"http://127.0.0.1:8080", false},
                        {"http://iam.internal.example:8080", true},
                        {"HTTP://user:S3CRET@iam.internal.example", true}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("TARNWICK_IAM_URL", c.value, 1);
    } else {
      unsetenv("TARNWICK_IAM_URL");
    }
    platform::Error err = iamURLError();
    EXPECT_EQ(err != nullptr, c.refused) << (c.value ? c.value : "(unset)");
    if (err) {
      EXPECT_TRUE(err->Error().starts_with("TARNWICK_IAM_URL \"")) << err->Error();
      EXPECT_NE(err->Error().find("is plain HTTP, which would send the API key unencrypted"), std::string::npos);
      EXPECT_EQ(err->Error().find("S3CRET"), std::string::npos) << err->Error();
    }
  }
  unsetenv("TARNWICK_IAM_URL");
}

}  // namespace
}  // namespace tarnwick::cmd
