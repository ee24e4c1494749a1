// The elements of a large answer's lists are read from the parser's tape when they are valid and
// of their type, and the usual way otherwise. Either way the answer gives the record and the
// first error the whole-document decoder gives.
#include "platform/json/tape_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/read.h"
#include "platform/json/value_decoder.h"

namespace tarnwick::platform::json {
namespace {

struct Leaf {
  std::string id;
  bool deleted = false;
  static const json::Schema<Leaf>& Schema() {
    static const json::Schema<Leaf> s{"Leaf", {Field("id", &Leaf::id), Field("is_deleted", &Leaf::deleted)}};
    return s;
  }
};

// A member of every kind.
struct Row {
  std::string name;
  Text label;
  int64_t count = 0;
  bool flag = false;
  float rating = 0;
  RawJson any;
  std::vector<Leaf> leaves;
  std::optional<int64_t> maybe;
  std::map<std::string, std::string> extra;
  Leaf one;
  Text kind;
  static const json::Schema<Row>& Schema() {
    // Never destroyed, as the tool's own schemas: the word field's codec lives as long.
    static const auto& s = *new json::Schema<Row>{
        "Row",
        {Field("name", &Row::name), Field("label", &Row::label), Field("count", &Row::count),
         Field("flag", &Row::flag), Field("rating", &Row::rating), Field("any", &Row::any),
         Field("leaves", &Row::leaves), Field("maybe", &Row::maybe), Field("extra", &Row::extra),
         Field("one", &Row::one), WordField<Row>("kind", &Row::kind, {"model", "stub"}),
         Checked<Row, std::vector<Leaf>>("checked_leaves"), Checked<Row, float>("checked_rating"),
         Checked<Row, int64_t>("checked_count"), Checked<Row, std::map<std::string, bool>>("checked_map")}};
    return s;
  }
};

struct Rows {
  std::vector<Row> items;
  static const json::Schema<Rows>& Schema() {
    static const json::Schema<Rows> s{"Rows", {Field("items", &Rows::items)}};
    return s;
  }
};

// Whether the tape takes the element; when it does, the record must be the one the whole-document
// decoder gives for the element alone.
bool TakenByTape(const std::string& element) {
  std::string padded = element + std::string(simdjson::SIMDJSON_PADDING, ' ');
  Row row;
  Error type_error;
  detail::DecodeContext ctx{"Rows", "items", &type_error};
  bool taken = detail::DecodeFromTape(static_cast<const detail::RecordCodec&>(detail::CodecOf<Row>()), &row,
                                      detail::Span{padded.data(), element.size(), padded.size()}, ctx);
  EXPECT_EQ(type_error, nullptr) << element;
  if (taken) {
    Row usual;
    EXPECT_EQ(DecodeText(element, usual), nullptr) << element;
    EXPECT_EQ(EncodeRecord(row), EncodeRecord(usual)) << element;
  }
  return taken;
}

TEST(JsonTapeTest, ElementsTakenOrLeftGiveTheRecordsAndFirstErrorOfTheWholeDocument) {
  struct Case {
    std::string element;
    bool taken;
  };
  const std::vector<Case> cases = {
      {R"({"name":"n","label":"l\u00e9\n","count":-3,"flag":true,"rating":4.5,"any":null,
          "leaves":[{"id":"a"},null,{"id":"b","is_deleted":true}],"maybe":7,"extra":{"k":"v","n":null},
          "one":{"id":"x","zz":[1,{"q":null}]},"kind":"model","checked_leaves":[{"id":"c"},null],
          "checked_rating":1e3,"checked_count":5,"checked_map":{"a":true,"b":null},
          "unknown":{"a":[1e300,"s",-0,18446744073709551615]}})",
       true},
      // Keys escaped, folded, met twice, out of order, unknown; nulls everywhere.
      {R"({"kind":"other","n\u0061me":"escaped","NAME":"folded","count":1,"count":2,"Count":3})", true},
      {R"({"name":null,"leaves":null,"maybe":null,"one":null,"rating":null,"leaves":[null]})", true},
      {R"({"maybe":0,"rating":-0.0,"checked_rating":-0,"checked_count":-9223372036854775808})", true},
      {"{}", true},
      // A zero read as a float keeps its sign only the usual way.
      {R"({"rating":-0})", false},
      {R"({"rating":0})", false},
      // Numbers the tape holds in another type, or not at all.
      {R"({"count":9223372036854775808})", false},
      {R"({"count":1.0})", false},
      {R"({"checked_count":1e2})", false},
      {R"({"rating":3.5e38})", false},
      {R"({"checked_rating":1e39})", false},
      {R"({"zz":1e400,"name":"n"})", false},
      {R"({"zz":123456789012345678901234567890,"name":"n"})", false},
      // Exact text is not on the tape.
      {R"({"any":[1, 2]})", false},
      // Lone surrogates, refused by the tape and replaced the usual way.
      {R"({"zz":"\ud800","name":"n"})", false},
      {R"({"name":"\udc00x"})", false},
      {R"({"extra":{"\ud800":"v"}})", false},
      // Type errors, kept as the first error and the rest read.
      {R"({"leaves":[{"id":"a","is_deleted":"no"}],"name":"kept"})", false},
      {R"({"checked_leaves":[{"id":1}],"name":"kept"})", false},
      {R"({"checked_map":{"a":1},"name":"kept"})", false},
      {R"({"one":[],"name":"kept"})", false},
      {R"({"extra":{"k":1},"name":"kept"})", false},
      {R"({"kind":7,"name":"kept"})", false},
      {R"({"maybe":"7","name":"kept"})", false},
      // Invalid JSON.
      {R"({"name":"a",})", false},
      {R"({"zz":[1 2]})", false},
      {"{\"name\":\"\xed\xa0\x80\"}", false},
      {"{\"zz\":\"tab\there\"}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakenByTape(c.element), c.taken) << c.element;
    // Two elements, so that the error of the first and the record of the second both show.
    const std::string text = R"({"items":[)" + c.element + "," + c.element + "]}";
    Rows whole, piecewise;
    Error whole_error = DecodeText(text, whole, DecodePath::Whole);
    Error piecewise_error = DecodeText(text, piecewise, DecodePath::Piecewise);
    EXPECT_EQ(ErrorText(whole_error), ErrorText(piecewise_error)) << c.element;
    EXPECT_EQ(EncodeRecord(whole), EncodeRecord(piecewise)) << c.element;
  }
}

// An element larger than the tape takes is read the usual way, with the same record.
TEST(JsonTapeTest, ALargeElementIsReadTheUsualWay) {
  const std::string element = R"({"name":")" + std::string(size_t{1} << 20, 'n') + R"(","count":4})";
  EXPECT_FALSE(TakenByTape(element));
  Rows rows;
  ASSERT_EQ(DecodeText(R"({"items":[)" + element + "]}", rows, DecodePath::Piecewise), nullptr);
  ASSERT_EQ(rows.items.size(), 1u);
  EXPECT_EQ(rows.items[0].name.size(), size_t{1} << 20);
  EXPECT_EQ(rows.items[0].count, 4);
}

}  // namespace
}  // namespace tarnwick::platform::json
