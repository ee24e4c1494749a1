/*
 * Feeds JSON texts to the decoder and checks the filled structs and the exact error messages. The
 * structs carry a static Schema() that pairs JSON keys with members; decoding fills a struct
 * through that table and EncodeRecord writes it back, so later tests can compare a complete record
 * as one string. Small texts are decoded whole and large ones piecewise, so tests either grow a
 * text past kLargeDocument or pass a DecodePath, and expect the same outcome from both. Two kinds
 * of failure run through the tests: a syntax error leaves the record empty, while a type error is
 * reported and the remaining fields are still filled.
 */
#include "platform/json/read.h"

#include <gtest/gtest.h>

#include "platform/json/value.h"

namespace tarnwick::platform::json {
namespace {

struct Inner {
  std::string id;
  bool deleted = false;
  // The function-local static is built on the first call and shared afterwards; C++ guarantees a
  // single initialisation even if several threads arrive at once. The key "is_deleted" differs
  // from the member name, and error messages show the key.
  static const json::Schema<Inner>& Schema() {
    static const json::Schema<Inner> s{"Inner", {Field("id", &Inner::id), Field("is_deleted", &Inner::deleted)}};
    return s;
  }
};

// The table order is also the order in which EncodeRecord writes the keys. Adding, removing or
// moving a field here changes the expected strings in the encoding and duplicate-key tests below.
struct Outer {
  std::string name;
  int64_t count = 0;
  float rating = 0;
  std::vector<Inner> items;
  Inner one;
  // Keeps the source text of the value, inner spaces included. It is empty after null or when the
  // key is absent, and an empty one is encoded as null.
  RawJson any;
  std::map<std::string, RawJson> extra;
  std::vector<std::string> tags;
  static const json::Schema<Outer>& Schema() {
    static const json::Schema<Outer> s{
        "Outer",
        {Field("name", &Outer::name), Field("count", &Outer::count), Field("rating", &Outer::rating),
         Field("items", &Outer::items), Field("one", &Outer::one), Field("any", &Outer::any),
         Field("extra", &Outer::extra), Field("tags", &Outer::tags)}};
    return s;
  }
};

// Keys at the length where the key expected next stops being compared in one step.
struct LongKeys {
  // The first key has 31 bytes (26 letters and 5 digits) and is a prefix of the second, which has
  // 32. Comparing leading bytes without the length would confuse the two.
  std::string k31, k32;
  static const json::Schema<LongKeys>& Schema() {
    static const json::Schema<LongKeys> s{
        "LongKeys",
        {Field("abcdefghijklmnopqrstuvwxyz01234", &LongKeys::k31),
         Field("abcdefghijklmnopqrstuvwxyz012345", &LongKeys::k32)}};
    return s;
  }
};

// Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed
// decode the caller's own checks still run, on whatever the record holds.
Outer MustDecode(const std::string& text) {
  Outer o;
  Error err = DecodeText(text, o);
  EXPECT_EQ(err, nullptr) << text << " " << ErrorText(err);
  return o;
}

TEST(JsonReadTest, FieldsNestedRecordsAndLists) {
  Outer o = MustDecode(R"({"name":"n","count":-3,"rating":4.5,"items":[{"id":"a"},null,{"id":"b","is_deleted":true}],
    "one":{"id":"x","unknown":[1,{"z":null}]},"any":{"k":[1, 2]},"extra":{"a":1,"b":"s"},"tags":["t"],"zzz":true})");
  EXPECT_EQ(o.name, "n");
  EXPECT_EQ(o.count, -3);
  EXPECT_FLOAT_EQ(o.rating, 4.5f);
  ASSERT_EQ(o.items.size(), 3u);
  EXPECT_EQ(o.items[0].id, "a");
  // The null element keeps its place as a default Inner, so the element after it is found at index
  // 2.
  EXPECT_EQ(o.items[1].id, "");
  EXPECT_TRUE(o.items[2].deleted);
  EXPECT_EQ(o.one.id, "x");
  // The space after the comma survives, which shows that the text is copied from the source and
  // not written anew.
  EXPECT_EQ(o.any.text, R"({"k":[1, 2]})");
  EXPECT_EQ(o.extra.at("b").text, "\"s\"");
  EXPECT_EQ(o.tags, std::vector<std::string>{"t"});
}

TEST(JsonReadTest, KeyMatchingNullsAndDuplicates) {
  // Keys match without regard to letter case.
  EXPECT_EQ(MustDecode(R"({"NAME":"folded"})").name, "folded");
  EXPECT_EQ(MustDecode(R"({"name":"first","name":"last"})").name, "last");
  // An exact spelling has no priority over a folded one: position in the document alone decides.
  EXPECT_EQ(MustDecode(R"({"name":"exact","Name":"folded later"})").name, "folded later");
  // A key is the field's only when it is the whole key, escaped or not.
  EXPECT_EQ(MustDecode(R"({"n\u0061me":"escaped"})").name, "escaped");
  // Near misses of "name": one byte short, one byte long, and a key that goes on with an escaped
  // quote. The last has the raw bytes of "name" followed by a backslash, so a comparison that
  // stops after four bytes would take it.
  EXPECT_EQ(MustDecode(R"({"nam":"short","names":"long","name\"":"quoted","name":"whole"})").name, "whole");
  EXPECT_EQ(MustDecode(R"({"nam":"short","names":"long","name\"":"quoted"})").name, "");
  EXPECT_EQ(MustDecode(R"({"name":null,"items":null,"any":null})").name, "");
  EXPECT_TRUE(MustDecode(R"({"any":null})").any.empty());
  // A null document is accepted and leaves the record at its defaults, as an empty object does.
  EXPECT_EQ(MustDecode("null").name, "");
  EXPECT_EQ(MustDecode(" \n{} \t").name, "");

  // Keys of 31 and 32 bytes, whole, cut short, longer, or different in their first or last byte.
  const std::string k31 = "abcdefghijklmnopqrstuvwxyz01234", k32 = k31 + "5";
  // When matched is false, both keys of the row must be treated as unknown. The second row, for
  // instance, has a 30-byte key and a 32-byte key whose last byte is wrong.
  struct Case {
    std::string first, second;
    bool matched;
  } cases[] = {{k31, k32, true},
               {k31.substr(0, 30), k31 + "X", false},
               {k31 + "X", k32 + "6", false},
               {k31.substr(0, 30) + "X", "X" + k32.substr(1), false}};
  for (const Case& c : cases) {
    LongKeys l;
    const std::string text = "{\"" + c.first + "\":\"one\",\"" + c.second + "\":\"two\"}";
    ASSERT_EQ(DecodeText(text, l), nullptr) << text;
    EXPECT_EQ(l.k31, c.matched ? "one" : "") << text;
    EXPECT_EQ(l.k32, c.matched ? "two" : "") << text;
  }
}

TEST(JsonReadTest, InvalidJsonLeavesTheRecordEmpty) {
  for (const std::string text : {"", "   ", "{", "{} {}", R"({"unknown":[tru]})", R"({"name":"a",})",
                                 R"({"name":"a"} x)", "nul", "\"s"}) {
    Outer o;
    Error err = DecodeText(text, o);
    ASSERT_NE(err, nullptr) << text;
    // In {"name":"a",} the name is already complete when the stray comma is met, so an empty name
    // here proves that no partial record is handed back.
    EXPECT_EQ(o.name, "") << text;
  }
}

TEST(JsonReadTest, TypeErrorsNameRecordKeyAndTypeAndKeepTheRest) {
  struct Case {
    std::string text;
    std::string message;  // empty: any error
  };
  // An int64 field takes integer literals only, so 1e3 is refused although its value is whole.
  // 9223372036854775808 is 2^63, one more than int64 can hold, and 1e39 exceeds the largest float,
  // about 3.4e38. The row with "is_deleted" has a second bad value in "tags"; the message must
  // name the earlier one, by its innermost record, Inner, and not by Outer.
  const std::vector<Case> cases = {
      {"[1]", "json: cannot decode array into value of type Outer"},
      {"\"s\"", "json: cannot decode string into value of type Outer"},
      {R"({"count":409.5,"name":"kept"})", "json: cannot decode number into field Outer.count of type int64"},
      {R"({"count":"1","name":"kept"})", "json: cannot decode string into field Outer.count of type int64"},
      {R"({"count":1e3,"name":"kept"})", "json: cannot decode number into field Outer.count of type int64"},
      {R"({"count":9223372036854775808,"name":"kept"})", ""},
      {R"({"rating":1e39,"name":"kept"})", "json: cannot decode number into field Outer.rating of type float32"},
      {R"({"rating":"4","name":"kept"})", "json: cannot decode string into field Outer.rating of type float32"},
      {R"({"items":{},"name":"kept"})", "json: cannot decode object into field Outer.items of type array"},
      {R"({"name":"kept","items":[{"is_deleted":"true"}],"tags":[1,"x"]})",
       "json: cannot decode string into field Inner.is_deleted of type bool"},
      {R"({"one":"x","name":"kept"})", "json: cannot decode string into field Outer.one of type Inner"},
  };
  for (const auto& c : cases) {
    Outer o;
    Error err = DecodeText(c.text, o);
    ASSERT_NE(err, nullptr) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(err->Error(), c.message) << c.text;
    }
    // The word "kept" marks the rows that carry a name. It stands before the bad value in one row
    // and after it in others, so decoding must go on past a type error.
    if (c.text.find("kept") != std::string::npos) {
      EXPECT_EQ(o.name, "kept") << c.text;
    }
  }
}

TEST(JsonReadTest, DecodesABufferInPlaceAndEncodesInFieldOrder) {
  memory::Buffer body(R"({"tags":["<&>"],"name":"b"})");
  Outer o;
  ASSERT_EQ(Decode(body, o), nullptr);
  EXPECT_EQ(o.name, "b");
  EXPECT_EQ(EncodeRecord(o.one), R"({"id":"","is_deleted":false})");
  EXPECT_EQ(EncodeRecord(o),
            R"({"name":"b","count":0,"rating":0,"items":[],"one":{"id":"","is_deleted":false},"any":null,"extra":{},"tags":["\u003c\u0026\u003e"]})");
}

}  // namespace
}  // namespace tarnwick::platform::json

namespace tarnwick::platform::json {
namespace {

// Documents of 8 MiB and more take the piecewise path; it must read them exactly as the
// whole-document path does.
std::string BigItems(size_t count) {
  // An element takes at least 86 bytes, so 150,000 of them exceed 12 million bytes, well over 8
  // MiB (8,388,608). Elements with an odd index are deleted, and "padding" is no key of Inner, so
  // it adds size without changing the record.
  std::string items = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) items += ", ";
    items += R"({"id":"item-)" + std::to_string(i) + R"(","is_deleted":)" + (i % 2 ? "true" : "false") +
             R"(,"padding":")" + std::string(40, 'x') + R"("})";
  }
  return items + "]";
}

TEST(JsonReadLargeTest, PiecewiseDecodingMatchesTheRules) {
  const size_t n = 150000;
  // "rating" stands behind the large list, so reading must resume correctly after the list has
  // been cut into pieces.
  std::string text = R"( {"NAME":"folded","name":"exact wins by order","unknown":{"deep":[1,{"x":null}]},
      "count":7,"any":{"k":"v"},"tags":null,"one":{"id":"o"},"items":)" + BigItems(n) + R"(,"rating":2.5} )";
  // Without this check, a higher threshold or shorter items would quietly move the text to the
  // whole-document path and the test would still pass.
  ASSERT_GE(text.size(), kLargeDocument);
  Outer o;
  ASSERT_EQ(DecodeText(text, o), nullptr);
  EXPECT_EQ(o.name, "exact wins by order");
  EXPECT_EQ(o.count, 7);
  EXPECT_FLOAT_EQ(o.rating, 2.5f);
  EXPECT_EQ(o.any.text, R"({"k":"v"})");
  EXPECT_EQ(o.one.id, "o");
  ASSERT_EQ(o.items.size(), n);
  EXPECT_EQ(o.items[0].id, "item-0");
  // The last index, 149,999, is odd, so its flag is true.
  EXPECT_TRUE(o.items[n - 1].deleted);

  Outer escaped;
  ASSERT_EQ(DecodeText(R"({"na\u006de":"escaped key","items":)" + BigItems(n) + "}", escaped), nullptr);
  EXPECT_EQ(escaped.name, "escaped key");
}

TEST(JsonReadLargeTest, PiecewiseErrors) {
  const std::string items = BigItems(150000);
  Outer typed;
  // Dropping the final bracket reopens the list so that one bad element can be appended as number
  // 150,001, behind all the good ones.
  Error type_error = DecodeText(R"({"name":"kept","items":)" + items.substr(0, items.size() - 1) +
                                    R"(,{"is_deleted":"yes"}]})",
                                typed);
  ASSERT_NE(type_error, nullptr);
  EXPECT_EQ(type_error->Error(), "json: cannot decode string into field Inner.is_deleted of type bool");
  EXPECT_EQ(typed.name, "kept");

  // The four texts have a stray token after the document, a missing closing brace, a broken
  // literal in the last element, and a trailing comma. The 150,000 good elements come before the
  // error in each, yet none may remain in the record.
  for (const std::string& bad : {R"({"items":)" + items + "} x", R"({"items":)" + items,
                                 R"({"items":)" + items.substr(0, items.size() - 1) + ",{\"id\":tru}]}",
                                 R"({"items":)" + items + ",}"}) {
    Outer o;
    EXPECT_NE(DecodeText(bad, o), nullptr);
    EXPECT_TRUE(o.items.empty());
  }
  Outer null_doc;
  // The size of the text counts, not that of the value: four bytes of null and trailing spaces
  // already exceed the threshold.
  EXPECT_EQ(DecodeText("null" + std::string(kLargeDocument, ' '), null_doc), nullptr);
}

TEST(JsonReadConcurrencyTest, TheFirstErrorInDocumentOrderWinsAcrossThreads) {
  // Long enough to be decoded in several slices on a machine with several cores.
  const std::string items = BigItems(150000);
  // Strips the outer brackets, leaving bare elements that can be placed between a bad first one
  // and a bad last one.
  const std::string body = items.substr(1, items.size() - 2);
  Outer o;
  // The two type errors stand at opposite ends of the list. The one at the front must be reported
  // even if a later slice finishes earlier.
  Error first = DecodeText(R"({"items":[{"id":5},)" + body + R"(,{"is_deleted":"yes"}]})", o);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Error(), "json: cannot decode number into field Inner.id of type string");
  // 150,000 good elements and the two bad ones: an element with a type error keeps its place in
  // the list.
  EXPECT_EQ(o.items.size(), 150002u);

  Outer broken;
  // Here the last element is malformed. That syntax error must replace the type error already
  // found at the front, and the list must be emptied.
  Error syntax = DecodeText(R"({"items":[{"id":5},)" + body + R"(,{"id":tru}]})", broken);
  ASSERT_NE(syntax, nullptr);
  EXPECT_EQ(syntax->Error().find("Inner.id"), std::string::npos) << syntax->Error();
  EXPECT_TRUE(broken.items.empty());
}

// Records whose texts may borrow from the body they keep.
struct Named {
  Text name;
  std::vector<Text> tags;
  // Not in the table, so no key fills it. DecodeShared stores the buffer here, which keeps the
  // bytes behind borrowed texts alive; after DecodeText it is null.
  std::shared_ptr<const memory::Buffer> body;
  static const json::Schema<Named>& Schema() {
    static const json::Schema<Named> s{"Named", {Field("name", &Named::name), Field("tags", &Named::tags)}};
    return s;
  }
};
// Has no body member of its own, so once the caller lets go of the buffer it is the Named elements
// that hold it.
struct NamedList {
  std::vector<Named> results;
  static const json::Schema<NamedList>& Schema() {
    static const json::Schema<NamedList> s{"NamedList", {Field("results", &NamedList::results)}};
    return s;
  }
};

bool Inside(const Text& t, const memory::Buffer& b) { return t.data() >= b.data() && t.data() + t.size() <= b.data() + b.size(); }

TEST(JsonReadTest, TextsBorrowFromAKeptBodyUnlessEscaped) {
  // An element averages about 71 bytes, so 120,000 of them make about 8.5 million, only slightly
  // above 8 MiB. A shorter element or a smaller count would send the second round down the
  // whole-document path too.
  for (size_t count : {size_t{2}, size_t{120000}}) {  // decoded whole, and piecewise
    std::string text = R"({"results":[)";
    for (size_t i = 0; i < count; ++i)
      text += std::string(i ? "," : "") + R"({"name":"use case )" + std::to_string(i) +
              R"(","tags":["plain","tab\there","\u00e9t\u00e9"]})";
    text += "]}";
    auto body = std::make_shared<const memory::Buffer>(text);
    const memory::Buffer* raw = body.get();
    NamedList list;
    ASSERT_EQ(DecodeShared(body, list), nullptr);
    ASSERT_EQ(list.results.size(), count);
    body.reset();  // the records keep it alive

    const Named& last = list.results.back();
    EXPECT_EQ(last.body.get(), raw);
    EXPECT_EQ(last.name, "use case " + std::to_string(count - 1));
    EXPECT_FALSE(last.name.owned());
    EXPECT_TRUE(Inside(last.name, *raw));
    EXPECT_FALSE(last.tags[0].owned());
    EXPECT_EQ(last.tags[1], "tab\there");
    // The source holds a backslash and a t where the decoded text holds one tab byte. No span of
    // the body equals the decoded text, so it needs storage of its own.
    EXPECT_TRUE(last.tags[1].owned());
    EXPECT_EQ(last.tags[2], "\xc3\xa9t\xc3\xa9");

    Named copy = last;  // a copy owns its bytes and outlives the body
    // Destroys the record that last refers to, so the checks below may use only copy.
    list = NamedList{};
    EXPECT_TRUE(copy.name.owned());
    EXPECT_EQ(copy.name, "use case " + std::to_string(count - 1));
  }
  // Without a kept body every text owns its bytes.
  NamedList owned;
  ASSERT_EQ(DecodeText(R"({"results":[{"name":"n"}]})", owned), nullptr);
  EXPECT_TRUE(owned.results[0].name.owned());
  EXPECT_EQ(owned.results[0].body, nullptr);
}

}  // namespace
}  // namespace tarnwick::platform::json

namespace tarnwick::platform::json {
namespace {

// The members given, and after them a long unknown string that makes the document large
// enough for the piecewise path; the same members alone for the whole-document path.
std::string Whole(const std::string& members) { return "{" + members + "}"; }
// "pad" is no key of Outer, so it leaves the record unchanged, and it comes last so that an error
// in the members is met first. The members must not be empty, or the object would begin with a
// comma.
std::string Piecewise(const std::string& members) {
  return "{" + members + R"(,"pad":")" + std::string(kLargeDocument, 'p') + "\"}";
}
// Two levels give [[]] or {"a":{"a":1}}. The innermost object needs a value after its key to be
// valid JSON, hence the 1; an empty array needs nothing.
std::string Nested(size_t levels, char open = '[') {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open == '[' ? "[" : R"({"a":)";
  text += open == '[' ? "" : "1";
  for (size_t i = 0; i < levels; ++i) text += open == '[' ? ']' : '}';
  return text;
}

// Deep nesting in an answer is refused like any malformed JSON, on either path and wherever
// it stands: a skipped value, an any-JSON field, a map, a list element.
TEST(JsonReadDepthTest, NestingDeeperThan1024LevelsIsAnError) {
  for (size_t levels : {size_t{50000}, size_t{1024}}) {  // inside the outer object: 50,001 and 1,025
    for (char open : {'[', '{'}) {
      const std::string deep = Nested(levels, open);
      // The map and the list add levels of their own. With 1,024 nested levels the four texts
      // reach 1,025, 1,025, 1,026 and 1,027, so even the shallowest is one past the limit.
      for (const std::string& members :
           {R"("unknown":)" + deep, R"("any":)" + deep, R"("extra":{"k":)" + deep + "}",
            R"("items":[{"id":"a"},{"x":)" + deep + "}]"}) {
        for (const std::string& text : {Whole(members), Piecewise(members)}) {
          Outer o;
          Error err = DecodeText(text, o);
          // Only the first 12 characters of the members go into the failure message, since the
          // full text can run to megabytes.
          ASSERT_NE(err, nullptr) << levels << open << members.substr(0, 12) << text.size();
          EXPECT_EQ(err->Error(), "json: nesting deeper than 1024 levels");
          EXPECT_TRUE(o.items.empty());
        }
      }
    }
  }
  auto parsed = Parse(Nested(50000));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error()->Error(), "json: nesting deeper than 1024 levels");
  // Parse gets no outer object here, so the brackets alone make up the 1,025 levels.
  EXPECT_FALSE(Parse(Nested(1025)).has_value());
}

TEST(JsonReadDepthTest, NestingOf1024LevelsIsRead) {
  const std::string deep = Nested(1023);  // 1,024 levels with the outer object
  for (const std::string& text : {Whole(R"("unknown":)" + deep + R"(,"any":)" + deep + R"(,"name":"n")"),
                                  Piecewise(R"("unknown":)" + deep + R"(,"any":)" + deep + R"(,"name":"n")")}) {
    Outer o;
    ASSERT_EQ(DecodeText(text, o), nullptr);
    EXPECT_EQ(o.name, "n");
    EXPECT_EQ(o.any.text, deep);
  }
  EXPECT_TRUE(Parse(Nested(1024)).has_value());
}

// Whatever the size of a document, it gives the same record or the same first error; and a
// value the tool never reads is skipped for its syntax alone.
TEST(JsonReadPathsTest, BothPathsGiveTheSameRecordsOrTheSameFirstError) {
  struct Case {
    std::string members;
    // Speaks of syntax only: the row with a type error counts as valid.
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"("name":"n","zzz":1e400)", true},
      {R"("name":"n","zzz":123456789012345678901234567890)", true},
      {R"("name":"n","zzz":"\ud800","z\udc00":["\udfff\ud800x"])", true},
      {R"("name":"n","zzz":{"a":[-0.5e-999,true,false,null,{}]}, "any":1e400)", true},
      {R"("name":"\ud800x","tags":["\ud83d\ude00"],"extra":{"\udc00":1})", true},
      {R"("count":"x","name":"kept")", true},  // a type error keeps the rest
      {"\"z\xff\":1", false},                  // invalid UTF-8: refused everywhere
      {"\"zzz\":\"a\xc3\"", false},
      {"\"name\":\"\xed\xa0\x80\"", false},
      {R"("zzz":tru)", false},
      {R"("zzz":nul)", false},
      {R"("name":nul)", false},
      {R"("name":nullx)", false},
      {R"("zzz":01)", false},
      {R"("zzz":1.)", false},
      {R"("zzz":"\x")", false},
      {R"("zzz":"\u12G4")", false},
      {"\"zzz\":\"tab\there\"", false},
      {R"("zzz":[1,])", false},
      {R"("zzz":[1 2])", false},
      {R"("zzz":{"a" 1})", false},
      {R"("zzz":{"a":1,})", false},
      {R"("zzz":[}])", false},
      {R"("name":"a" "count":1)", false},
      {R"("count":"x","zzz":[1,])", false},  // a syntax error wins over an earlier type error
      {R"("items":[{"id":"a"},])", false},
      {R"("items":[{"id":"a"} {"id":"b"}])", false},
      {R"("items":[{"id":"a"},{"id":"b",}])", false},
      {R"("any":[1,2})", false},
      {R"("count":1:2)", false},  // a scalar's span runs on to the next comma
      {R"("items":[null:1])", false},
      {R"("name":"a","tags":["t":1])", false},
      {R"("name":"a","tags":[x{}])", false},  // not an empty list
      {R"("zzz":"":1,"name":"a")", false},  // a skipped string is no key
      {R"("one":{"zzz":"":1,"id":"x"}},"name":"a")", false},
      {R"("one":{"zzz":"":1}},"name":"a")", false},
  };
  for (const auto& c : cases) {
    Outer whole, piecewise;
    Error whole_err = DecodeText(Whole(c.members), whole);
    Error piecewise_err = DecodeText(Piecewise(c.members), piecewise);
    // "kept" marks the row whose only error is one of type. The row that adds [1,] to the same bad
    // count lacks the word and must fail on syntax.
    bool type_error = c.members.find("kept") != std::string::npos;
    EXPECT_EQ(whole_err == nullptr || type_error, c.valid) << c.members << " " << ErrorText(whole_err);
    EXPECT_EQ(ErrorText(whole_err), ErrorText(piecewise_err)) << c.members;
    // Compares the records after failures as well, so neither path may leave behind a field that
    // the other has cleared.
    EXPECT_EQ(EncodeRecord(whole), EncodeRecord(piecewise)) << c.members;
  }
}

// A record whose table names a key twice: the embedded record's "id" and its own.
struct Shadowing {
  Inner inner;
  std::string id;
  static const json::Schema<Shadowing>& Schema() {
    static const json::Schema<Shadowing> s = [] {
      // Starts with the keys of the embedded Inner and appends the record's own, giving id,
      // is_deleted, id. This order decides which member receives "id".
      json::Schema<Shadowing> t{"Shadowing", Embedded(&Shadowing::inner)};
      t.fields.push_back(Field("id", &Shadowing::id));
      return t;
    }();
    return s;
  }
};

// A key given twice fills its field twice, so the later value wins; both decoders map keys
// to fields by the same rule, so they read the same records and the same first error.
TEST(JsonReadPathsTest, DuplicateKeysTheLaterValueWinsOnBothPaths) {
  struct Case {
    std::string members;
    std::string record;  // the record encoded again
    std::string error;   // the first type error, or empty
  };
  // What follows the name when the rest of Outer is untouched. A change to Outer's table must be
  // repeated here and in the rows that spell out a full record.
  const std::string empty_rest = R"("count":0,"rating":0,"items":[],"one":{"id":"","is_deleted":false},)"
                                 R"("any":null,"extra":{},"tags":[])";
  // The name is passed as JSON, with its quotes.
  auto with_name = [&](const std::string& name) { return R"({"name":)" + name + "," + empty_rest + "}"; };
  // A repeated key replaces the earlier value and never merges with it: "one" given as {"id":"x"}
  // and then {"is_deleted":true} ends with an empty id. A later null resets the field. A later
  // value of the wrong type resets it too, so count 3 followed by "x" ends as 0. In the opposite
  // order count ends as 3, but the error from the first value is still reported.
  const std::vector<Case> cases = {
      {R"("name":"first","name":"last")", with_name(R"("last")"), ""},
      {R"("name":"exact","NAME":"folded later")", with_name(R"("folded later")"), ""},
      {R"("Name":"folded","name":"exact later")", with_name(R"("exact later")"), ""},
      {R"("NAME":"one fold","nAmE":"another fold")", with_name(R"("another fold")"), ""},
      {R"("name":"n","name":null)", with_name(R"("")"), ""},
      {R"("name":"n","NAME":null,"name":"again")", with_name(R"("again")"), ""},
      {R"("items":[{"id":"a","id":"b","ID":"c"},{"is_deleted":true,"Is_Deleted":false}])",
       R"({"name":"","count":0,"rating":0,"items":[{"id":"c","is_deleted":false},{"id":"","is_deleted":false}],)"
       R"("one":{"id":"","is_deleted":false},"any":null,"extra":{},"tags":[]})",
       ""},
      {R"("items":[{"id":"a"}],"items":[{"is_deleted":true}])",
       R"({"name":"","count":0,"rating":0,"items":[{"id":"","is_deleted":true}],)"
       R"("one":{"id":"","is_deleted":false},"any":null,"extra":{},"tags":[]})",
       ""},
      {R"("items":[{"id":"a"}],"ITEMS":null)", with_name(R"("")"), ""},
      {R"("one":{"id":"x"},"one":{"is_deleted":true})",
       R"({"name":"","count":0,"rating":0,"items":[],"one":{"id":"","is_deleted":true},"any":null,"extra":{},"tags":[]})",
       ""},
      {R"("one":{"id":"x"},"One":null)", with_name(R"("")"), ""},
      {R"("any":{"a":1},"any":[2, 3])",
       R"({"name":"","count":0,"rating":0,"items":[],"one":{"id":"","is_deleted":false},"any":[2, 3],"extra":{},"tags":[]})",
       ""},
      {R"("any":{"a":1},"ANY":null)", with_name(R"("")"), ""},
      {R"("extra":{"k":1,"k":"two"})",
       R"({"name":"","count":0,"rating":0,"items":[],"one":{"id":"","is_deleted":false},"any":null,"extra":{"k":"two"},"tags":[]})",
       ""},
      {R"("tags":["a","b"],"tags":["c"])",
       R"({"name":"","count":0,"rating":0,"items":[],"one":{"id":"","is_deleted":false},"any":null,"extra":{},"tags":["c"]})",
       ""},
      {R"("count":"x","count":3)",
       R"({"name":"","count":3,"rating":0,"items":[],"one":{"id":"","is_deleted":false},"any":null,"extra":{},"tags":[]})",
       "json: cannot decode string into field Outer.count of type int64"},
      {R"("count":3,"COUNT":"x")", with_name(R"("")"),
       "json: cannot decode string into field Outer.count of type int64"},
  };
  for (const auto& c : cases) {
    for (DecodePath path : {DecodePath::Whole, DecodePath::Piecewise}) {
      Outer o;
      // Naming the path makes a short text go through the piecewise decoder, so no padding is
      // needed.
      Error err = DecodeText("{" + c.members + "}", o, path);
      const char* name = path == DecodePath::Whole ? "whole" : "piecewise";
      EXPECT_EQ(ErrorText(err), c.error) << name << ": " << c.members;
      EXPECT_EQ(EncodeRecord(o), c.record) << name << ": " << c.members;
    }
  }
  // Two fields under one key: the first in the table takes it, on both paths.
  for (DecodePath path : {DecodePath::Whole, DecodePath::Piecewise}) {
    Shadowing s;
    ASSERT_EQ(DecodeText(R"({"id":"a","ID":"b"})", s, path), nullptr);
    // "ID" folds to the same key and so reaches the same first field, where "b" overwrites "a".
    // The record's own id is never filled.
    EXPECT_EQ(s.inner.id, "b") << (path == DecodePath::Whole ? "whole" : "piecewise");
    EXPECT_EQ(s.id, "") << (path == DecodePath::Whole ? "whole" : "piecewise");
  }
}

}  // namespace
}  // namespace tarnwick::platform::json
