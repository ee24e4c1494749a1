#include "core/basic_authenticator.h"

#include <gtest/gtest.h>

#include "core/sdk_problem.h"
#include "support/problems.h"

namespace tarnwick::core {
namespace {

using testing::DiscriminatorOf;

TEST(BasicAuthenticatorTest, Validation) {
  struct Case {
    std::string user, pass, disc, message;
  };
  const std::vector<Case> cases = {
      {"", "", "no-user", "The Username property is required but was not specified."},
      {"{u", "", "no-pass", "The Password property is required but was not specified."},
      {"{u", "p", "bad-user",
       "The Username property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"u}", "p", "bad-user", ""},
      {"\"", "p", "bad-user", ""},
      {"u", "p\"", "bad-pass",
       "The Password property is invalid. Please remove any surrounding {, }, or \" characters."},
  };
  for (const auto& c : cases) {
    BasicAuthenticator a;
    a.Username = c.user;
    a.Password = c.pass;
    auto err = a.Validate();
    ASSERT_NE(err, nullptr) << c.user;
    EXPECT_EQ(DiscriminatorOf(err), c.disc) << c.user;
    if (!c.message.empty()) {
      EXPECT_EQ(err->Error(), c.message);
    }
    auto made = NewBasicAuthenticator(c.user, c.pass);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(DiscriminatorOf(made.error()), "validation-failed");
  }
  EXPECT_TRUE(NewBasicAuthenticator("a{\"b}c", "p{q}\"r").has_value());
}

TEST(BasicAuthenticatorTest, AuthenticateReplacesAuthorization) {
  auto a = NewBasicAuthenticator("Aladdin", "open sesame");
  ASSERT_TRUE(a.has_value());
  platform::http::HttpRequest req;
  req.header.Set("Authorization", "Bearer old");
  req.header.Set("authorization", "other case");
  EXPECT_EQ((*a)->Authenticate(req), nullptr);
  EXPECT_EQ(req.header.Values("Authorization"),
            (std::vector<std::string>{"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}));
  EXPECT_EQ((*a)->AuthenticationType(), "basic");
}

TEST(BasicAuthenticatorTest, BadFirstOrLastChar) {
  for (const char* bad : {"{", "}", "\"", "{x", "x}", "\"x", "x\""}) EXPECT_TRUE(HasBadFirstOrLastChar(bad)) << bad;
  for (const char* ok : {"", "x", "x{y}z", "}x{", "a\"b"}) EXPECT_FALSE(HasBadFirstOrLastChar(ok)) << ok;
}

}  // namespace
}  // namespace tarnwick::core
