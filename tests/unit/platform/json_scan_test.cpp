#include "platform/json/scan.h"

#include <gtest/gtest.h>

#include "platform/json/outline.h"

#include <random>
#include <string>
#include <vector>

namespace tarnwick::platform::json::detail {
namespace {

// A record with a list of records, whose elements the outline walker cuts out.
struct ListHolder {
  std::vector<ListHolder> items;
  static const json::Schema<ListHolder>& Schema() {
    static const json::Schema<ListHolder> s{"ListHolder", {Field("items", &ListHolder::items)}};
    return s;
  }
};

// The end of the value at `open`, one character at a time: the obvious way, to compare with.
size_t ByteByByte(const std::string& text, size_t open) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

TEST(JsonScanTest, EndsWhereTheBracketCloses) {
  struct Case {
    std::string text;
    size_t end;
  } cases[] = {
      {"{}", 2},
      {"[1,[2,{\"a\":[]}]],", 16},
      {R"({"s":"}]{[","t":"\"}"} tail)", 22},
      {R"({"s":"\\"} x)", 10},  // an escaped backslash does not escape the quote
      {R"({"s":"\\\"}"} x)", 13},
      {"{\"open\":[1,2", std::string::npos},
      {R"({"s":"never closed})", std::string::npos},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchingClose(c.text.data(), c.text.size(), 0), c.end) << c.text;
}

// Escapes, quotes and brackets at every place of a 64-byte block, and long strings running
// across blocks, compared with the byte-by-byte walk.
TEST(JsonScanTest, AgreesWithAByteByByteWalkAcrossBlockEdges) {
  std::mt19937 random(7);
  const std::string pieces[] = {"{",
                                "}",
                                "[",
                                "]",
                                ",",
                                "\"a\\\"b\"",
                                "\"\\\\\"",
                                "\"}]\"",
                                "\"x\"",
                                std::string(61, ' '),
                                "\"" + std::string(70, 'y') + "\\\\\"",
                                ":",
                                "1"};
  for (int round = 0; round < 2000; ++round) {
    std::string text = "{";
    int depth = 1;
    size_t n = random() % 80;
    for (size_t i = 0; i < n; ++i) {
      std::string piece = pieces[random() % std::size(pieces)];
      if ((piece == "}" || piece == "]") && depth == 1) continue;  // keep the outer value open
      depth += piece == "{" || piece == "[" ? 1 : piece == "}" || piece == "]" ? -1 : 0;
      text += piece;
    }
    if (random() % 4) text += std::string(static_cast<size_t>(depth), '}') + " trailing, {}";
    ASSERT_EQ(MatchingClose(text.data(), text.size(), 0), ByteByByte(text, 0)) << text;
  }
}

// Where a value ends is what cuts a large document into members and a list into elements.
TEST(JsonScanTest, ValueEndsAndListElements) {
  struct Case {
    std::string text;
    size_t start, end;
  } cases[] = {
      {R"(  "a\"b" ,)", 2, 8},
      {R"("a\\" x)", 0, 5},                  // an escaped backslash does not escape the quote
      {"-12.5e3,1", 0, 7},
      {"nullx }", 0, 5},                     // a token runs to white space; the decoder checks it
      {R"({"a":[1,"]"]} tail)", 0, 13},
      {"[1,[2]", 0, std::string::npos},
      {R"("open)", 0, std::string::npos},
      {"   ", 3, std::string::npos},
  };
  for (const auto& c : cases) {
    size_t start = 0;
    EXPECT_EQ(ScanValue(c.text.data(), c.text.size(), 0, start), c.end) << c.text;
    EXPECT_EQ(start, c.start) << c.text;
  }

  // A list of records is cut into its elements by the outline walker, as a member's value.
  auto split = [](const std::string& list, std::vector<std::string>& out) {
    const std::string doc = R"({"items":)" + list + "}";
    OutlineWalker walker(static_cast<const RecordCodec&>(CodecOf<ListHolder>()).Table(), /*check_depth=*/false);
    walker.Walk(doc.data(), doc.size(), /*complete=*/true);
    if (walker.outline().members.empty()) return false;
    const OutlineMember& member = walker.outline().members.front();
    for (const Extent& e : member.elements) out.push_back(doc.substr(e.begin, e.end - e.begin));
    return member.split && member.value.end != 0;
  };
  std::vector<std::string> elements;
  ASSERT_TRUE(split(R"( [1, "a,b" ,{"x":[2]} ,null])", elements));
  EXPECT_EQ(elements, (std::vector<std::string>{"1", R"("a,b")", R"({"x":[2]})", "null"}));
  elements.clear();
  EXPECT_TRUE(split("[ ]", elements));
  EXPECT_TRUE(elements.empty());
  for (const std::string bad : {"[1 2]", "[1,]", "[1", R"([{"a":1])"}) EXPECT_FALSE(split(bad, elements)) << bad;
}

// A string's length up to its closing quote, with quotes and escapes at every place of the
// blocks the kernels read, compared with a walk one character at a time.
TEST(JsonScanTest, StringBodyLengthAcrossBlockEdges) {
  std::mt19937 random(11);
  const std::string pieces[] = {"a",       "\\\"", "\\\\", "\\n", "\\u00e9", std::string(13, 'b'),
                                "\xc3\xa9"};
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    size_t n = random() % 40;
    for (size_t i = 0; i < n; ++i) body += pieces[random() % std::size(pieces)];
    size_t want = 0;
    bool want_escaped = false;
    while (body.size() > want && body[want] != '"') {
      if (body[want] == '\\') {
        want_escaped = true;
        ++want;
      }
      ++want;
    }
    ASSERT_EQ(want, body.size());  // the pieces never hold a quote of their own
    // The text as the parser leaves it: the closing quote, then its padding.
    std::string text = body + "\"" + std::string(64, '"');
    bool escaped = true;
    ASSERT_EQ(StringBodyLength(text.data(), escaped), want) << body;
    EXPECT_EQ(escaped, want_escaped) << body;
  }
}

}  // namespace
}  // namespace tarnwick::platform::json::detail
