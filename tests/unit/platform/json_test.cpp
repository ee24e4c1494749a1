/*
 * Pins the exact text the JSON writer produces, how parsed values read back and encode again,
 * where a leading object or array ends, and how URL text is escaped and split. The tests share no
 * state, so they can run in any order. Parse is a different function in each of the two
 * namespaces: one yields a JSON value, the other a URL.
 */
#include <gtest/gtest.h>

#include "platform/json/value.h"
#include "platform/json/write.h"

namespace tarnwick::platform::json {
namespace {

TEST(JsonWriteTest, StringEscaping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3", R"("\ufffd")"},                    // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

TEST(JsonWriteTest, CompactAndIndentedForms) {
  // One call sequence feeds both writers, so the two expected texts can differ only in layout.
  auto build = [](Writer& w) {
    w.BeginObject();
    w.Key("status");
    w.String("incomplete");
    w.Key("errors");
    w.BeginArray();
    w.BeginObject();
    w.Key("n");
    w.Int(-3);
    w.Key("ok");
    w.Bool(false);
    w.EndObject();
    w.EndArray();
    w.Key("none");
    w.Null();
    w.Key("empty");
    w.BeginObject();
    w.EndObject();
    w.EndObject();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(),
            R"({"status":"incomplete","errors":[{"n":-3,"ok":false}],"none":null,"empty":{}})");
  // The argument is the number of spaces per nesting level; an empty object stays {} even when
  // indenting.
  Writer indented(4);
  build(indented);
  EXPECT_EQ(indented.str(), R"({
    "status": "incomplete",
    "errors": [
        {
            "n": -3,
            "ok": false
        }
    ],
    "none": null,
    "empty": {}
})");
}

TEST(JsonValueTest, ParseAndEncodeAgain) {
  auto v = Parse(R"( {"b": [1, 2.5, true, null], "a": "x", "a": "last"} )");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->IsObject());
  EXPECT_EQ(v->Find("a")->Text(), "last");
  // The repeated key leaves a single member, and "a" is written before "b" although "b" came first
  // in the input.
  EXPECT_EQ(Encode(*v), R"({"a":"last","b":[1,2.5,true,null]})");
  EXPECT_FALSE(Parse("").has_value());
  EXPECT_FALSE(Parse("{} x").has_value());
  EXPECT_FALSE(Parse("{\"a\":").has_value());
}

TEST(JsonValueTest, FirstCompositeValueLength) {
  // The brace inside the string does not close the object, so the count runs to the ninth
  // character.
  EXPECT_EQ(FirstCompositeValueLength(R"({"a":"}"} trailing)"), 9u);
  // Leading blanks count: two spaces plus the seven characters of [1,[2]] make 9.
  EXPECT_EQ(FirstCompositeValueLength(R"(  [1,[2]]x)"), 9u);
  EXPECT_EQ(FirstCompositeValueLength(R"({"a":"\"}"})"), 11u);
  // Zero covers both a text that starts with a scalar and an object that never closes.
  EXPECT_EQ(FirstCompositeValueLength(R"("text")"), 0u);
  EXPECT_EQ(FirstCompositeValueLength(R"({"open":)"), 0u);
  // A backslash escapes the next character wherever it stands, as the parser reads it.
  EXPECT_EQ(FirstCompositeValueLength(R"({\"}"} x)"), 4u);
}

}  // namespace
}  // namespace tarnwick::platform::json

#include "platform/url/url.h"

namespace tarnwick::platform::url {
namespace {

TEST(UrlTest, EscapeAndUnescape) {
  EXPECT_EQ(EscapeValue("a b/c?d=e&f~g.h_i-j"), "a%20b%2Fc%3Fd%3De%26f~g.h_i-j");
  EXPECT_EQ(EscapeQuery("a b:c"), "a+b%3Ac");
  // Malformed escapes such as %zz and a cut-off %4 stay as they are, and lowercase hex digits are
  // accepted.
  EXPECT_EQ(Unescape("a+b%2Fc%3a%zz%4", Plus::Literal), "a+b/c:%zz%4");
  EXPECT_EQ(Unescape("a+b%20c", Plus::Space), "a b c");
  auto u = Parse("https://h.example:8443/p/q?x=1");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host, "h.example");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->RequestURI(), "/p/q?x=1");
  EXPECT_FALSE(Parse("not a url").has_value());
}

}  // namespace
}  // namespace tarnwick::platform::url
