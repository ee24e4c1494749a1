#include "platform/json/stream_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/read.h"

namespace tarnwick::platform::json::stream_test {
namespace {

struct Model {
  Text id;
  Text type;
  bool deleted = false;
  std::vector<Text> tags;
  static const json::Schema<Model>& Schema() {
    static const json::Schema<Model> s{
        "Model", {Field("id", &Model::id), Field("type", &Model::type), Field("is_deleted", &Model::deleted),
                  Field("tags", &Model::tags)}};
    return s;
  }
};

struct Usecase {
  Text name;
  int64_t size = 0;
  std::vector<Model> models;
  RawJson extra;
  static const json::Schema<Usecase>& Schema() {
    static const json::Schema<Usecase> s{"Usecase",
                                         {Field("name", &Usecase::name), Field("size", &Usecase::size),
                                          Field("models", &Usecase::models), Field("extra", &Usecase::extra)}};
    return s;
  }
};

// Like a listing: a list of records the decoder cuts into elements, beside other members; its
// texts borrow from the body it keeps.
struct Listing {
  std::vector<Usecase> results;
  int64_t total = 0;
  Text note;
  std::shared_ptr<const Buffer> body;
  static const json::Schema<Listing>& Schema() {
    static const json::Schema<Listing> s{
        "Listing", {Field("results", &Listing::results), Field("total", &Listing::total), Field("note", &Listing::note)}};
    return s;
  }
};

struct Decoded {
  std::string record;  // encoded
  std::string error;
};

Decoded Whole(const std::string& text) {
  Listing out;
  Error err = DecodeText(text, out, DecodePath::Whole);
  return {EncodeRecord(out), ErrorText(err)};
}

// Feeds the text in pieces whose sizes cycle through `sizes`.
Decoded Streamed(const std::string& text, const std::vector<size_t>& sizes, std::optional<size_t> announced,
                 AheadFrom from = AheadFrom::AnySize) {
  StreamingDecode<Listing> decode(from);
  decode.Restart(announced);
  for (size_t at = 0, i = 0; at < text.size(); ++i) {
    size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
    EXPECT_TRUE(decode.Append(std::string_view(text).substr(at, n)));
    at += n;
  }
  Listing out;
  Error err = decode.Finish(out);
  return {EncodeRecord(out), ErrorText(err)};
}

const std::vector<std::vector<size_t>> kPieces = {{1}, {1, 2, 3, 5, 7, 11, 13}, {64}, {1u << 20}};

std::string UsecaseText(int i) {
  return R"({"name":"use \"case\", \u00e9 )" + std::to_string(i) + R"(","size":)" + std::to_string(int64_t{i} * 1000003) +
         R"(,"models":[{"id":"m)" + std::to_string(i) + R"(","type":"t\\x","is_deleted":)" +
         (i % 2 ? "true" : "false") + R"(,"tags":["a","b\n"]},null],"extra":{"k":[1,2.5e3,{"z":null}]}})";
}

std::string ListingText(int count, const std::string& after = R"(,"total":7,"note":"end")") {
  std::string text = R"({"note":"first", "results" : [ )";
  for (int i = 0; i < count; ++i) text += (i ? " ,\n" : "") + UsecaseText(i);
  return text + " ]" + after + "}\n";
}

TEST(JsonStreamTest, TextInAnyPiecesDecodesAsTheWholeText) {
  std::string deep = R"({"results":[)" + std::string(1100, '[') + std::string(1100, ']') + "]}";
  const std::vector<std::string> texts = {
      ListingText(150),
      ListingText(3, R"(,"results":[{"name":"later list wins"}])"),  // a key met twice
      ListingText(0),
      R"({"results":[null, {"name":"x"}, 5]})",                       // type errors, in order
      R"({"results":[{"size":"big"}], "total":"x"})",
      R"({"results":null,"total":1})",
      R"({"results":{"name":"not a list"}})",
      R"({"unknown":[{"a":[1,{"b":"]"}]}],"results":[{"name":"a"}],"NOTE":"folded"})",
      "{}",
      "  {  }  ",
      // Not JSON, or not an object of this shape: the same first error as the whole text gives.
      R"({"results":[{"name":"a"},]})",
      R"({"results":[{"name":"a"} {"name":"b"}]})",
      R"({"results":[{"name":"a"}])",
      R"({"results":[{"name":"a"}]} x)",
      R"({"results":[{"name":"a\q"}]})",
      R"({"results":[{"name":"a"}],})",
      R"({"results":[tru]})",
      R"({"results":[{"name":"a"}], "total": 12)",
      "[1,2]",
      "null",
      "",
      "\"text\"",
      deep,
  };
  for (const std::string& text : texts) {
    Decoded whole = Whole(text);
    for (const auto& sizes : kPieces) {
      for (std::optional<size_t> announced : {std::optional<size_t>(text.size()), std::optional<size_t>()}) {
        Decoded streamed = Streamed(text, sizes, announced);
        EXPECT_EQ(streamed.error, whole.error) << text.substr(0, 200) << " pieces of " << sizes[0];
        EXPECT_EQ(streamed.record, whole.record) << text.substr(0, 200) << " pieces of " << sizes[0];
      }
    }
  }
}

TEST(JsonStreamTest, LargeListingDecodesAheadAndKeepsItsBody) {
  std::string text = ListingText(50000);
  ASSERT_GE(text.size(), kLargeDocument);
  Decoded whole = Whole(text);
  ASSERT_EQ(whole.error, "");
  struct Case {
    std::vector<size_t> sizes;
    std::optional<size_t> announced;
  };
  const std::vector<Case> cases = {
      {{4096, 17, 1500, 3}, text.size()},
      {{16384}, std::nullopt},
      // Announced too short: the buffer has to grow (and may move) under the decoding ahead,
      // which then stops; the whole body is decoded at the end instead.
      {{65536}, kLargeDocument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Streamed(text, c.sizes, c.announced, AheadFrom::LargeDocument).record, whole.record)
        << c.sizes[0];
  }

  StreamingDecode<Listing> decode;
  decode.Restart(text.size());
  ASSERT_TRUE(decode.Append(text));
  Listing out;
  ASSERT_EQ(decode.Finish(out), nullptr);
  ASSERT_EQ(out.results.size(), 50000u);
  ASSERT_NE(out.body, nullptr);
  // The texts point into the body the record keeps, not into copies.
  const char* begin = out.body->data();
  const Text& name = out.results[49999].models[0].id;
  EXPECT_EQ(name, "m49999");
  EXPECT_TRUE(name.data() >= begin && name.data() < begin + out.body->size());
}

// Workers decode batches while the bytes after them are still being appended (run under the
// thread sanitizer too): the result is the whole text's, however the pieces fall.
TEST(JsonStreamConcurrencyTest, WorkersDecodeWhileBytesArrive) {
  std::string text = ListingText(3000);
  Decoded whole = Whole(text);
  ASSERT_EQ(whole.error, "");
  for (std::optional<size_t> announced : {std::optional<size_t>(text.size()), std::optional<size_t>()}) {
    EXPECT_EQ(Streamed(text, {977, 13, 4096}, announced).record, whole.record);
  }
}

TEST(JsonStreamTest, ARestartDropsEverythingOfTheEarlierBody) {
  std::string first = ListingText(200);
  std::string second = ListingText(5, R"(,"total":2)");
  for (size_t cut : {size_t{1}, first.size() / 3, first.size() - 2}) {
    StreamingDecode<Listing> decode(AheadFrom::AnySize);
    decode.Restart(first.size());
    for (size_t at = 0; at < cut; at += 7) ASSERT_TRUE(decode.Append(first.substr(at, std::min<size_t>(7, cut - at))));
    decode.Restart(std::nullopt);  // the connection broke; the next attempt's answer follows
    for (size_t at = 0; at < second.size(); at += 5) ASSERT_TRUE(decode.Append(second.substr(at, 5)));
    Listing out;
    Error err = decode.Finish(out);
    EXPECT_EQ(ErrorText(err), Whole(second).error);
    EXPECT_EQ(EncodeRecord(out), Whole(second).record) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace tarnwick::platform::json::stream_test
