#include "platform/http/headers.h"

#include <gtest/gtest.h>

namespace tarnwick::platform::http {
namespace {

using namespace std::string_literals;

// Every way a name or value could add a line of its own, or end one early, on the wire.
TEST(HeadersTest, LineBreaksAndNulAreRefused) {
  struct Case {
    std::string name, value;
  };
  const std::vector<Case> cases = {
      {"Authorization", "Bearer t\r\nX-Injected: 1"},
      {"Authorization", "Bearer t\nX-Injected: 1"},
      {"Authorization", "Bearer t\rX"},
      {"Authorization", "Bearer t\0X"s},
      {"Authorization", "\r\n"},
      {"X-Evil\r\nHost", "v"},
      {"X-Evil\n", "v"},
      {"X-Evil\0"s, "v"},
      {"Authorization: Bearer forged\r\nX", ""},
      {"Authorization: Bearer forged", "v"},  // the wire would show a second Authorization
  };
  for (const auto& c : cases) {
    for (bool add : {false, true}) {
      Headers h;
      ASSERT_EQ(h.Set("Authorization", "Bearer good"), nullptr);
      Error err = add ? h.Add(c.name, c.value) : h.Set(c.name, c.value);
      ASSERT_NE(err, nullptr) << c.name << " / " << c.value;
      // Nothing changed: the earlier value stays, nothing new came in.
      ASSERT_EQ(h.Entries().size(), 1u) << c.name << " / " << c.value;
      EXPECT_EQ(h.Values("Authorization"), std::vector<std::string>{"Bearer good"});
      // The message never repeats the refused value: it may be a credential.
      EXPECT_EQ(err->Error().find("Bearer t"), std::string::npos) << err->Error();
    }
  }
}

TEST(HeadersTest, OrdinaryNamesAndValuesAreKeptByteForByte) {
  const std::string odd_value = "a\tb \x01\x7f\xff\"{}; q=0.5, \xc3\xa9";
  Headers h;
  EXPECT_EQ(h.Set("X-Odd", odd_value), nullptr);
  EXPECT_EQ(h.Add("X-Odd", ""), nullptr);
  EXPECT_EQ(h.Set("x_lower.name~", "v"), nullptr);
  ASSERT_EQ(h.Entries().size(), 2u);
  EXPECT_EQ(h.Entries()[0].second, (std::vector<std::string>{odd_value, ""}));
  EXPECT_EQ(h.Entries()[1].first, "x_lower.name~");
  EXPECT_EQ(ValidateHeader("X-Odd", odd_value), nullptr);
}

}  // namespace
}  // namespace tarnwick::platform::http
