#include "platform/json/tape_decoder.h"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/key_match.h"
#include "platform/json/value_decoder.h"

namespace tarnwick::platform::json::detail {
// A namespace of its own: the on-demand decoder's helpers have the same names, and the two files
// may be compiled as one.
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

bool Decode(const ValueCodec& codec, dom::element e, void* out, const DecodeContext& ctx);
bool Check(const ValueCodec& codec, dom::element e);

bool IsNull(dom::element e) { return e.type() == element_type::NULL_VALUE; }

// Whether `key`, a key on the tape, is exactly the key of the table's field at `at`. The parser
// keeps its texts with more than 32 bytes of room after the last one.
bool IsKey(std::string_view key, const RecordTable& table, size_t at) {
  const FieldEntry& f = *table.fields[at];
  if (key.size() != f.key_length) return false;
  if (f.key_length < RecordTable::kQuotedKey) return BytesAre(key.data(), table.quoted_keys[at].data(), f.key_length);
  return std::memcmp(key.data(), f.key, f.key_length) == 0;
}

// Calls `on_field(field, value)` for each member of a record's object whose key names a field,
// matched as the on-demand decoder matches it: the field expected next when the key is exactly
// its key, else by MatchField. An unknown key's value needs the grammar alone, which the parser
// has checked.
template <class OnField>
bool ForEachField(const RecordTable& table, dom::object obj, OnField&& on_field) {
  size_t next = 0;
  for (dom::key_value_pair member : obj) {
    const FieldEntry* match = nullptr;
    if (table.plain_keys && next < table.fields.size() && IsKey(member.key, table, next)) {
      match = table.fields[next++];
    } else {
      match = MatchField(table, member.key, next);
    }
    if (match && !on_field(*match, member.value)) return false;
  }
  return true;
}

// A number as a 32-bit float reads it: any number within the float's range.
bool NumberAsFloat(dom::element e, double& d) {
  switch (e.type()) {
    case element_type::DOUBLE: d = e.get_double().value_unsafe(); break;
    case element_type::INT64: d = static_cast<double>(e.get_int64().value_unsafe()); break;
    case element_type::UINT64: d = static_cast<double>(e.get_uint64().value_unsafe()); break;
    default: return false;
  }
  return std::fabs(d) <= std::numeric_limits<float>::max();
}

bool CheckRecord(const RecordCodec& codec, dom::element e) {
  dom::object obj;
  if (e.get_object().get(obj)) return false;
  return ForEachField(codec.Table(), obj, [](const FieldEntry& match, dom::element value) {
    return IsNull(value) || Check(*match.codec, value);
  });
}

bool Check(const ValueCodec& codec, dom::element e) {
  switch (codec.kind) {
    case Kind::String:
    case Kind::Text:
    case Kind::Word: return e.type() == element_type::STRING;
    case Kind::Int64: return e.type() == element_type::INT64;
    case Kind::Bool: return e.type() == element_type::BOOL;
    case Kind::Float32: {
      double d;
      return NumberAsFloat(e, d);
    }
    case Kind::Raw: return true;  // the grammar alone
    case Kind::List: {
      dom::array arr;
      if (e.get_array().get(arr)) return false;
      const ValueCodec& element = static_cast<const ListCodec&>(codec).element;
      for (dom::element item : arr)
        if (!IsNull(item) && !Check(element, item)) return false;
      return true;
    }
    case Kind::Optional: return Check(static_cast<const OptionalCodec&>(codec).inner, e);
    case Kind::Map: {
      dom::object obj;
      if (e.get_object().get(obj)) return false;
      const ValueCodec& inner = static_cast<const MapCodec&>(codec).inner;
      for (dom::key_value_pair entry : obj)
        if (!IsNull(entry.value) && !Check(inner, entry.value)) return false;
      return true;
    }
    case Kind::Record: return CheckRecord(static_cast<const RecordCodec&>(codec), e);
    case Kind::Checked: return Check(static_cast<const CheckedCodec&>(codec).inner, e);
  }
  return false;
}

bool DecodeRecord(const RecordCodec& codec, dom::element e, void* out, const DecodeContext& outer) {
  // Texts cannot point into the tape: a record that would borrow them from the body is left to
  // the usual way.
  if (outer.borrow || (outer.body && codec.KeepsBodyAlive())) return false;
  dom::object obj;
  if (e.get_object().get(obj)) return false;
  const RecordTable& table = codec.Table();
  DecodeContext ctx = outer;
  ctx.record = table.name;
  ctx.key = "";
  if (outer.arena && codec.KeepArena(out, *outer.arena)) ctx.in_arena = true;
  return ForEachField(table, obj, [&](const FieldEntry& match, dom::element value) {
    // A key met again fills its field again: the later value wins.
    void* slot = match.locate(out);
    match.codec->Reset(slot);
    if (IsNull(value)) return true;
    ctx.key = match.key;
    return Decode(*match.codec, value, slot, ctx);
  });
}

bool DecodeText(dom::element e, Text& out, const DecodeContext& ctx, const WordCodec* words) {
  std::string_view s;
  if (e.get_string().get(s)) return false;
  out = KeepText(s, ctx, words);
  return true;
}

bool DecodeList(const ListCodec& codec, dom::element e, void* out, const DecodeContext& ctx) {
  dom::array arr;
  if (e.get_array().get(arr)) return false;
  codec.Reset(out);
  if (ctx.in_arena) codec.Place(out, *ctx.arena);
  codec.Reserve(out, arr.size());
  for (dom::element item : arr) {
    void* slot = codec.Append(out);
    if (!IsNull(item) && !Decode(codec.element, item, slot, ctx)) return false;
  }
  return true;
}

bool DecodeMap(const MapCodec& codec, dom::element e, void* out, const DecodeContext& ctx) {
  dom::object obj;
  if (e.get_object().get(obj)) return false;
  codec.Reset(out);
  for (dom::key_value_pair entry : obj) {
    void* slot = codec.Slot(out, entry.key);  // a null value still makes its entry
    if (!IsNull(entry.value) && !Decode(codec.inner, entry.value, slot, ctx)) return false;
  }
  return true;
}

bool Decode(const ValueCodec& codec, dom::element e, void* out, const DecodeContext& ctx) {
  switch (codec.kind) {
    case Kind::String: {
      std::string_view s;
      if (e.get_string().get(s)) return false;
      static_cast<std::string*>(out)->assign(s);
      return true;
    }
    case Kind::Text: return DecodeText(e, *static_cast<Text*>(out), ctx, nullptr);
    case Kind::Word:
      return DecodeText(e, *static_cast<Text*>(out), ctx, &static_cast<const WordCodec&>(codec));
    case Kind::Int64:
      if (e.type() != element_type::INT64) return false;
      *static_cast<int64_t*>(out) = e.get_int64().value_unsafe();
      return true;
    case Kind::Bool:
      if (e.type() != element_type::BOOL) return false;
      *static_cast<bool*>(out) = e.get_bool().value_unsafe();
      return true;
    case Kind::Float32: {
      // "-0" is the integer 0 on the tape, but -0.0 read the usual way: a zero is left to it.
      double d;
      if (!NumberAsFloat(e, d) || (d == 0 && e.type() != element_type::DOUBLE)) return false;
      *static_cast<float*>(out) = static_cast<float>(d);
      return true;
    }
    case Kind::Raw: return false;  // its exact text is not on the tape
    case Kind::List: return DecodeList(static_cast<const ListCodec&>(codec), e, out, ctx);
    case Kind::Optional: {
      const auto& optional = static_cast<const OptionalCodec&>(codec);
      return Decode(optional.inner, e, optional.Emplace(out), ctx);
    }
    case Kind::Map: return DecodeMap(static_cast<const MapCodec&>(codec), e, out, ctx);
    case Kind::Record: return DecodeRecord(static_cast<const RecordCodec&>(codec), e, out, ctx);
    case Kind::Checked: return Check(static_cast<const CheckedCodec&>(codec).inner, e);
  }
  return false;
}

}  // namespace
}  // namespace tape

bool DecodeFromTape(const RecordCodec& codec, void* slot, Span span, const DecodeContext& ctx) {
  if (ctx.borrow || (ctx.body && codec.KeepsBodyAlive())) return false;
  if (span.size > tape::kMostTapeBytes || span.capacity < span.size + simdjson::SIMDJSON_PADDING) return false;
  simdjson::dom::element doc;
  if (tape::TapeParser().parse(span.data, span.size, /*realloc_if_needed=*/false).get(doc)) return false;
  return tape::DecodeRecord(codec, doc, slot, ctx);
}

}  // namespace tarnwick::platform::json::detail
