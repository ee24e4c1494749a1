#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::platform::url {
namespace {

TEST(UrlEscapeTest, DotSegmentsAreEscapedWholeOtherDotsStay) {
  struct Case {
    std::string value, escaped;
  };
  const std::vector<Case> cases = {
      {".", "%2E"},   {"..", "%2E%2E"}, {"...", "..."},   {"a.b", "a.b"},
      {".a", ".a"},   {"a..", "a.."},   {"./", ".%2F"},   {"../x", "..%2Fx"},
      {"%2E", "%252E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeValue(c.value), c.escaped) << c.value;
    EXPECT_EQ(Unescape(EscapeValue(c.value), Plus::Literal), c.value) << c.value;
  }
}

TEST(UrlRedactionTest, PasswordIsMaskedUserAndRestKept) {
  struct Case {
    std::string url, redacted;
  };
  const std::vector<Case> cases = {
      {"https://user:secret@host/v1/x?a=b", "https://user:***@host/v1/x?a=b"},
      {"https://user:secret@host", "https://user:***@host"},
      {"https://user:secret@host:8443", "https://user:***@host:8443"},
      {"http://user:s%40cr%2Ft@[::1]:80/p", "http://user:***@[::1]:80/p"},
      {"https://:secret@host/", "https://:***@host/"},
      // Whether a parser splits at the first or the last "@", the password is inside.
      {"https://user:pa@ss@host/", "https://user:***@host/"},
      {"https://user:pa:ss@host/", "https://user:***@host/"},
      // libcurl completes a URL written without scheme, takes one or three slashes after
      // the scheme as well as two, and a scheme may begin with a digit.
      {"user:secret@host/x", "user:***@host/x"},
      {"https:user:secret@host", "https:***@host"},
      {"https:/user:secret@host/x", "https:/user:***@host/x"},
      {"https:///user:secret@host", "https:///user:***@host"},
      {"0https://user:secret@host", "0https://user:***@host"},
      // Without a password the text comes back byte for byte.
      {"https://host/v1/x?a=b", "https://host/v1/x?a=b"},
      {"https://user@host/x", "https://user@host/x"},
      {"https://user:@host/x", "https://user:@host/x"},
      {"https://host:8443/a@b/c:d", "https://host:8443/a@b/c:d"},
      {"https://host/x?u=a:b@c", "https://host/x?u=a:b@c"},
      {"https://host#f:g@h", "https://host#f:g@h"},
      {"", ""},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redacted(c.url), c.redacted) << c.url;
  EXPECT_EQ(PasswordOf("https://user:s%40cr@host/"), "s%40cr");
  EXPECT_EQ(PasswordOf("https://host/a:b@c"), "");
}

TEST(UrlRedactionTest, ParseErrorQuotesTheUrlMasked) {
  auto bad = Parse("https://user:secret@host:99999999/x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error()->Error().find("secret"), std::string::npos) << bad.error()->Error();
  EXPECT_NE(bad.error()->Error().find("https://user:***@host:99999999/x"), std::string::npos)
      << bad.error()->Error();
}

}  // namespace
}  // namespace tarnwick::platform::url
