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
  std::shared_ptr<const memory::Buffer> body;
  static const json::Schema<Listing>& Schema() {
    static const json::Schema<Listing> s{
        "Listing", {Field("results", &Listing::results), Field("total", &Listing::total), Field("note", &Listing::note)}};
    return s;
  }
};

// The same without the body: its texts own their bytes, so the decoder lets the bytes of the
// elements it has decoded go while the rest still arrives.
struct OwnListing {
  std::vector<Usecase> results;
  int64_t total = 0;
  Text note;
  static const json::Schema<OwnListing>& Schema() {
    static const json::Schema<OwnListing> s{"Listing",
                                            {Field("results", &OwnListing::results), Field("total", &OwnListing::total),
                                             Field("note", &OwnListing::note)}};
    return s;
  }
};

struct Decoded {
  std::string record;  // encoded
  std::string error;
};

template <class L = Listing>
Decoded Whole(const std::string& text) {
  L out;
  Error err = DecodeText(text, out, DecodePath::Whole);
  return {EncodeRecord(out), ErrorText(err)};
}

// Feeds the text in pieces whose sizes cycle through `sizes`.
// `let_go`: when the bytes of decoded elements go (kAtOnce: as soon as each is decoded).
template <class L = Listing>
Decoded Streamed(const std::string& text, const std::vector<size_t>& sizes, std::optional<size_t> announced,
                 AheadFrom from = AheadFrom::AnySize, LetGo let_go_when = {}, size_t* let_go = nullptr) {
  StreamingDecode<L> decode(from, let_go_when);
  decode.Restart(announced);
  for (size_t at = 0, i = 0; at < text.size(); ++i) {
    size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
    EXPECT_TRUE(decode.Append(std::string_view(text).substr(at, n)));
    at += n;
  }
  if (let_go) *let_go = decode.let_go();
  L out;
  Error err = decode.Finish(out);
  return {EncodeRecord(out), ErrorText(err)};
}

// Every element's bytes go as soon as it is decoded, the receiving thread decoding what the
// workers have not yet.
constexpr LetGo kAtOnce{1, 0};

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

// The documents of the table above, decoded into records that own their texts while the
// bytes of every element decoded go at once: the same records and first errors.
TEST(JsonStreamLetGoTest, TextInAnyPiecesDecodesAsTheWholeTextWhileItsBytesGo) {
  std::string deep = R"({"results":[)" + std::string(1100, '[') + std::string(1100, ']') + "]}";
  const std::vector<std::string> texts = {
      ListingText(150),
      ListingText(3, R"(,"results":[{"name":"later list wins"}])"),
      R"({"results":[null, {"name":"x"}, 5]})",
      R"({"results":[{"name":"a"},]})",
      R"({"results":[{"name":"a"}]} x)",
      R"({"results":[{"name":"a"}], "total": 12)",
      deep,
  };
  for (const std::string& text : texts) {
    Decoded whole = Whole<OwnListing>(text);
    for (const auto& sizes : kPieces) {
      Decoded streamed = Streamed<OwnListing>(text, sizes, std::nullopt, AheadFrom::AnySize, kAtOnce);
      EXPECT_EQ(streamed.error, whole.error) << text.substr(0, 200) << " pieces of " << sizes[0];
      EXPECT_EQ(streamed.record, whole.record) << text.substr(0, 200) << " pieces of " << sizes[0];
    }
  }
}

// Faults and long values that arrive after the bytes of earlier elements have gone: the first
// error (its offset in the whole body included) and the record are the whole text's.
TEST(JsonStreamLetGoTest, WhatArrivesAfterBytesWentDecodesAsInTheWholeText) {
  const std::string head = ListingText(300, "");
  const std::string open = head.substr(0, head.size() - 3);  // without " ]}\n": the list still open
  auto later = [&](const std::string& tail) { return open + tail; };
  const std::vector<std::string> texts = {
      // A string far longer than the pieces, arriving over many of them.
      later(R"(,{"name":")" + std::string(200000, 'x') + R"(","size":1}]})"),
      later(R"(,{"name":")" + std::string(70000, 'y') + R"(é"}],"total":3})"),
      // Invalid JSON inside a later element, between elements, after the list, at the end.
      later(R"(,{"name":"a\q"}]})"),
      later(R"(,{"name":"a"} {"name":"b"}]})"),
      later(R"(,{"name":"a"},]})"),
      later(R"(]} x)"),
      later(R"(,{"name":"a"})"),  // cut short
      later(R"(,{"models":[{"id":tru}]}]})"),
      later(R"(,)" + std::string(1100, '[') + std::string(1100, ']') + "]}"),  // nested too deep
      later(R"(]})" + std::string(3, '\xff')),
      // Type errors after bytes went: the first one in document order.
      later(R"(,{"size":"big"},{"name":5}],"total":"x"})"),
      later(R"(],"note":7})"),
  };
  for (const std::string& text : texts) {
    Decoded whole = Whole<OwnListing>(text);
    for (size_t piece : {size_t{7}, size_t{4096}}) {
      size_t let_go = 0;
      Decoded streamed = Streamed<OwnListing>(text, {piece}, std::nullopt, AheadFrom::AnySize, kAtOnce, &let_go);
      EXPECT_GT(let_go, head.size() / 2) << text.substr(text.size() - 100);
      EXPECT_EQ(streamed.error, whole.error) << text.substr(text.size() - 100) << " pieces of " << piece;
      EXPECT_EQ(streamed.record, whole.record) << text.substr(text.size() - 100) << " pieces of " << piece;
    }
  }
}

// A connection cut after bytes of the first answer went: the next answer decodes on its own.
TEST(JsonStreamLetGoTest, ARestartAfterBytesWentDropsTheEarlierBody) {
  std::string first = ListingText(400);
  std::string second = ListingText(120, R"(,"total":2)");
  for (size_t cut : {first.size() / 2, first.size() - 2}) {
    StreamingDecode<OwnListing> decode(AheadFrom::AnySize, kAtOnce);
    decode.Restart(first.size());
    for (size_t at = 0; at < cut; at += 7) ASSERT_TRUE(decode.Append(first.substr(at, std::min<size_t>(7, cut - at))));
    EXPECT_GT(decode.let_go(), size_t{0});
    decode.Restart(std::nullopt);
    for (size_t at = 0; at < second.size(); at += 5) ASSERT_TRUE(decode.Append(second.substr(at, 5)));
    OwnListing out;
    Error err = decode.Finish(out);
    EXPECT_EQ(ErrorText(err), Whole<OwnListing>(second).error);
    EXPECT_EQ(EncodeRecord(out), Whole<OwnListing>(second).record) << "cut at " << cut;
  }
}

// A large listing whose length was announced too short, or not at all: the buffer grows under
// the decoding ahead (its batches finish first), bytes go before and after, the result is the
// same; and with the default step the bytes held stay far below the body.
TEST(JsonStreamLetGoTest, ALargeListingIsNeverHeldWhole) {
  std::string text = ListingText(50000);
  ASSERT_GE(text.size(), kLargeDocument);
  Decoded whole = Whole<OwnListing>(text);
  ASSERT_EQ(whole.error, "");
  for (std::optional<size_t> announced : {std::optional<size_t>(kLargeDocument), std::optional<size_t>(text.size()),
                                          std::optional<size_t>()}) {
    size_t let_go = 0;
    Decoded streamed = Streamed<OwnListing>(text, {65536}, announced, AheadFrom::LargeDocument,
                                            LetGo{size_t{64} << 10, size_t{1} << 20}, &let_go);
    EXPECT_EQ(streamed.record, whole.record);
    EXPECT_EQ(streamed.error, "");
    EXPECT_GT(let_go, text.size() / 2);
  }
}

}  // namespace
}  // namespace tarnwick::platform::json::stream_test
