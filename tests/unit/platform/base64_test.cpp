#include "platform/encoding/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

using std::string_literals::operator""s;

TEST(Base64Test, EncodesInBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  const std::vector<Case> cases = {
      // The test vectors of RFC 4648.
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // The two characters where the alphabets differ, and bytes that are not text.
      {"\xfb\xff", "+/8=", "-_8"},
      {"\xfb\xef\xbe", "++++", "----"},
      {"\xff\xff\xff", "////", "____"},
      {"\0\0"s, "AAA=", "AAA"},
      {"cid:csecret", "Y2lkOmNzZWNyZXQ=", "Y2lkOmNzZWNyZXQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(encoding::Base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(encoding::Base64Decode(c.standard, encoding::Base64Alphabet::Standard, encoding::Base64Padding::Required).value(), c.bytes);
    EXPECT_EQ(encoding::Base64Decode(c.url, encoding::Base64Alphabet::Url, encoding::Base64Padding::Optional).value(), c.bytes);
  }
}

TEST(Base64Test, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (size_t n = 0; n <= 3; ++n) {  // each length remainder
    std::string bytes = all.substr(n);
    EXPECT_EQ(encoding::Base64Decode(encoding::Base64Encode(bytes), encoding::Base64Alphabet::Standard, encoding::Base64Padding::Required).value(), bytes);
    EXPECT_EQ(encoding::Base64Decode(encoding::Base64UrlEncode(bytes), encoding::Base64Alphabet::Url, encoding::Base64Padding::Optional).value(), bytes);
  }
}

TEST(Base64Test, DecodingAcceptsOrPointsAtTheFirstByteThatDoesNotFit) {
  constexpr auto Std = encoding::Base64Alphabet::Standard;
  constexpr auto Url = encoding::Base64Alphabet::Url;
  constexpr auto Required = encoding::Base64Padding::Required;
  constexpr auto Optional = encoding::Base64Padding::Optional;
  constexpr int kAccepted = -1;
  struct Case {
    std::string text;
    encoding::Base64Alphabet alphabet;
    encoding::Base64Padding padding;
    std::string bytes;  // when accepted
    int bad_byte;       // else the offset in the error
  };
  const std::vector<Case> cases = {
      {"", Std, Required, "", kAccepted},
      {"", Url, Optional, "", kAccepted},
      // Padding: required, or left out in whole or in part.
      {"Zm9vYg", Std, Required, "", 6},
      {"Zm9vYg=", Std, Required, "", 7},
      {"Zm9vYg=", Url, Optional, "foob", kAccepted},
      {"Zm9vYg==", Url, Optional, "foob", kAccepted},
      {"Zm9vY", Url, Optional, "", 5},  // one character short of a byte
      {"Zm9vY", Std, Required, "", 5},
      {"Z", Url, Optional, "", 1},
      // '=' only at the end, at most two, and nothing after it.
      {"Zg==Zg==", Std, Required, "", 2},
      {"Zm9v====", Std, Required, "", 4},
      {"Z===", Std, Required, "", 1},
      {"====", Std, Required, "", 0},
      {"Zm=v", Std, Required, "", 3},
      {"Zm=v", Url, Optional, "", 3},
      {"Zm9vYg===", Url, Optional, "", 6},  // the "==" does not end the text
      // The other alphabet's characters are refused.
      {"+/8=", Url, Optional, "", 0},
      {"-_8=", Std, Required, "", 0},
      {"Zm9v-_8", Std, Required, "", 4},
      // So is anything else, white space and line breaks too.
      {" Zm9v", Std, Required, "", 0},
      {"Zm9v\n", Std, Required, "", 4},
      {"Zm9v\r\nZm9v", Std, Required, "", 4},
      {"Zm 9v", Url, Optional, "", 2},
      {"Zm9\0"s, Std, Required, "", 3},
      {"Zm9v.", Url, Optional, "", 4},
      {"Zm9\xc3\xa9", Url, Optional, "", 3},
      // Bits left over in the last character are ignored.
      {"Zh==", Std, Required, "f", kAccepted},
      {"YR", Url, Optional, "a", kAccepted},
      {"Zm9=", Std, Required, "fo", kAccepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "\"" << c.text << "\" "
                                      << (c.alphabet == Std ? "standard " : "url ")
                                      << (c.padding == Required ? "padded" : "padding optional"));
    auto decoded = encoding::Base64Decode(c.text, c.alphabet, c.padding);
    if (c.bad_byte == kAccepted) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error()->Error();
      EXPECT_EQ(*decoded, c.bytes);
    } else {
      ASSERT_FALSE(decoded.has_value()) << *decoded;
      EXPECT_EQ(decoded.error()->Error(), "illegal base64 data at input byte " + std::to_string(c.bad_byte));
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform
