#include "platform/json/tape_decoder.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/json/field_rules.h"

namespace tarnwick::platform::json::detail {
// A namespace of its own: the on-demand decoder's helpers may have the same names, and the two
// files may be compiled as one.
namespace tape {
namespace {

namespace dom = simdjson::dom;
using dom::element_type;

// The largest element read through the tape. The parser's buffers grow to the largest element
// it has met and stay with its thread, so a larger one is decoded the usual way instead.
constexpr size_t kMostTapeBytes = size_t{1} << 20;

dom::parser& TapeParser() {
  thread_local dom::parser parser(kMostTapeBytes);
  return parser;
}

// The tape's elements as the field rules ask for them (see field_rules.h). The parser has
// checked the whole element against the grammar, so nothing here is invalid JSON; what the tape
// does not hold as the on-demand parser reads it, and every value of another type (whose type
// error the usual way keeps), makes it give up: Stop is true then.
struct TapeSource {
  using Value = dom::element;
  using Array = dom::array;
  using Object = dom::object;
  using Key = std::string_view;
  struct KeyScratch {};  // the tape's keys are unescaped already
  using Stop = bool;

  static bool IsNull(dom::element e) { return e.type() == element_type::NULL_VALUE; }
  static bool Mismatch(dom::element, const DecodeContext&, const char*) { return true; }

  static bool Int64(dom::element e, int64_t& n) {
    if (e.type() != element_type::INT64) return false;
    n = e.get_int64().value_unsafe();
    return true;
  }
  static bool Bool(dom::element e, bool& b) {
    if (e.type() != element_type::BOOL) return false;
    b = e.get_bool().value_unsafe();
    return true;
  }
  static bool Number(dom::element e, double& d) {
    switch (e.type()) {
      case element_type::DOUBLE: d = e.get_double().value_unsafe(); return true;
      case element_type::INT64: d = static_cast<double>(e.get_int64().value_unsafe()); return true;
      case element_type::UINT64: d = static_cast<double>(e.get_uint64().value_unsafe()); return true;
      default: return false;
    }
  }
  // "-0" is the integer 0 on the tape, but -0.0 read the usual way.
  static bool ExactZero(dom::element e) { return e.type() != element_type::DOUBLE; }

  static Found String(dom::element e, StringValue& s, bool text) {
    if (!text) return e.type() == element_type::STRING ? Found::Value : Found::OtherType;
    return e.get_string().get(s.text) ? Found::OtherType : Found::Value;
  }
  // Never asked: the parser refuses a string it would not unescape.
  static bool Unescape(const StringValue&, std::string&) { return true; }
  static bool InBody(const StringValue&, std::string_view&) { return false; }
  static bool Borrowing() { return true; }  // texts cannot point into the tape

  static bool ExactText(dom::element, std::string&) { return true; }  // not on the tape
  static bool Skip(dom::element) { return false; }  // the grammar is checked

  static bool GetArray(dom::element e, dom::array& arr) { return !e.get_array().get(arr); }
  static bool Count(dom::array& arr, size_t& count) {
    count = arr.size();
    return false;
  }
  template <class F>
  static bool ForEachElement(dom::array& arr, F&& f) {
    for (dom::element item : arr)
      if (f(item)) return true;
    return false;
  }

  static bool GetObject(dom::element e, dom::object& obj) { return !e.get_object().get(obj); }
  template <class F>
  static bool ForEachMember(dom::object& obj, F&& f) {
    for (dom::key_value_pair member : obj)
      if (f(member.key, member.value)) return true;
    return false;
  }
  // The parser keeps its texts with more than 32 bytes of room after the last one.
  static bool KeyIs(std::string_view key, const RecordTable& table, size_t at) {
    const FieldEntry& f = *table.fields[at];
    if (key.size() != f.key_length) return false;
    if (f.key_length < RecordTable::kQuotedKey) return BytesAre(key.data(), table.quoted_keys[at].data(), f.key_length);
    return std::memcmp(key.data(), f.key, f.key_length) == 0;
  }
  static bool KeyText(std::string_view key, KeyScratch&, std::string_view& text) {
    text = key;
    return false;
  }
};

}  // namespace
}  // namespace tape

bool DecodeFromTape(const RecordCodec& codec, void* slot, Span span, const DecodeContext& ctx) {
  // Before parsing: texts cannot point into the tape (and the rules would give up there anyway).
  if (ctx.borrow || (ctx.body && codec.KeepsBodyAlive())) return false;
  if (span.size > tape::kMostTapeBytes || span.capacity < span.size + simdjson::SIMDJSON_PADDING) return false;
  simdjson::dom::element doc;
  if (tape::TapeParser().parse(span.data, span.size, /*realloc_if_needed=*/false).get(doc)) return false;
  return !FieldRules<tape::TapeSource>::Read<true>(codec, doc, slot, ctx);
}

}  // namespace tarnwick::platform::json::detail
