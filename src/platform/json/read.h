// Strict decoding of JSON text into plain records, driven by a field table beside each
// record (JSON key and member), over simdjson's on-demand parser.
//
// Rules: the text is one JSON value with nothing but white space around it, valid UTF-8 and
// nested at most 1,024 levels deep; the literal null gives an empty record; unknown keys are
// skipped, their values checked by the JSON grammar alone (so a number of any size or a lone
// surrogate escape there is fine); a key
// fills the field whose key it equals, or else one it equals without regard to case; when
// several keys fill one field the last wins; null leaves a field empty; a value of another
// JSON type than the field's, a number with a fraction for an integer, or a number outside
// the field's range fails with a message naming the record, the key and the expected type.
// Such a type error does not stop the decoding: the other fields are still filled and the
// first type error is returned at the end, so a caller may show what was read. Text that is
// not valid JSON stops it and leaves the record empty; its message names the offset of the
// first fault, so that both decoders (whole document and piecewise) give the same one.
//
// A record type R opts in with:  static const platform::json::Schema<R>& Schema();
// Schemas are made once and never destroyed (`*new`), so a detached task that still decodes
// while the process ends never meets a destroyed table.
#pragma once

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/buffer.h"
#include "platform/error.h"
#include "platform/json/scan.h"
#include "platform/json/write.h"
#include "platform/task_group.h"
#include "platform/text.h"

namespace tarnwick::platform::json {

namespace od = simdjson::ondemand;

// An any-JSON field: the value's exact JSON text, or empty when absent or null.
struct RawJson {
  std::string text;
  bool empty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

// Where a value is being decoded, for the message of a type error, and whether its texts may
// borrow their bytes from the body.
struct DecodeContext {
  const char* record = "";  // "SetupStatus"
  const char* key = "";     // "status"
  Error* first_type_error = nullptr;  // where the first type error is kept
  // The body being decoded in place, when the caller lets records keep it alive.
  const std::shared_ptr<const Buffer>* body = nullptr;
  // Set inside a record that holds `body`: its texts may then point into the body.
  bool borrow = false;
};

// A record that keeps the body alive for the texts borrowed from it declares
//   std::shared_ptr<const platform::Buffer> body;
template <class R>
concept KeepsBody = requires(R r) {
  { r.body } -> std::same_as<std::shared_ptr<const Buffer>&>;
};

// A span of JSON text inside a padded buffer: `capacity` bytes are readable from `data`.
struct Span {
  const char* data;
  size_t size;
  size_t capacity;
};

template <class R>
struct FieldDef {
  const char* key;
  size_t key_length;
  std::function<Error(R&, od::value&, const DecodeContext&)> decode;
  std::function<void(R&)> clear;
  std::function<void(const R&, Writer&)> encode;
  // Decodes the field from its own JSON text (large documents are decoded piece by piece).
  std::function<Error(R&, Span, const DecodeContext&)> decode_span;
};

template <class R>
struct Schema {
  const char* name;
  std::vector<FieldDef<R>> fields;
};

template <class T>
concept HasSchema = requires { T::Schema(); };

namespace detail {

const char* JsonTypeName(od::json_type t);

// Checks a value the decoder does not read by the JSON grammar alone, and steps over it.
Error Validate(od::value v);

// The exact JSON text of a value (without the white space after it), stepping over it.
Error RawValue(od::value& v, std::string_view& raw);

// A string token that simdjson would not unescape (a lone surrogate escape): unescaped here,
// the surrogate replaced by U+FFFD.
Error UnescapeToken(std::string_view raw, std::string& out);

// The key of an object member, unescaped into `buf` when it holds escapes.
Error FieldKey(od::field& field, std::string& buf, std::string_view& key);

// Keeps the first type error and steps over the value; only invalid JSON is returned.
inline Error TypeError(od::value& v, const DecodeContext& ctx, const char* want) {
  auto t = v.type();
  if (t.error()) return NewError(std::string("json: ") + simdjson::error_message(t.error()));
  if (ctx.first_type_error && !*ctx.first_type_error) {
    std::string got = JsonTypeName(t.value_unsafe());
    std::string record = ctx.record;
    std::string into = *ctx.key == '\0' ? "value of type " + record
                                         : "field " + record + "." + ctx.key + " of type " + want;
    *ctx.first_type_error = NewError("json: cannot decode " + got + " into " + into);
  }
  return Validate(v);
}

inline Error SyntaxError(simdjson::error_code code) {
  return NewError(std::string("json: ") + simdjson::error_message(code));
}

// Walks a value to its end so that invalid JSON inside skipped keys is still found.

// The end of the JSON value that starts at text[pos] (after white space), found by matching
// brackets and strings only; npos when the value is not closed. Sets `start` to its first byte.
size_t ScanValue(const char* text, size_t size, size_t pos, size_t& start);
// The first position at or after pos that is not JSON white space.
size_t SkipSpace(const char* text, size_t size, size_t pos);
// A parser kept per thread for the small pieces of a large document.
od::parser& PieceParser();

// The literal null exactly: "nul" or "nullx" are not null but invalid JSON, found when the
// value is decoded.
inline bool IsNull(od::value& v) {
  auto t = v.type();
  if (t.error() || t.value_unsafe() != od::json_type::null) return false;
  std::string_view token = v.raw_json_token();
  return token.size() >= 4 && token.substr(0, 4) == "null" && SkipSpace(token.data(), token.size(), 4) == token.size();
}

}  // namespace detail

// Decoding of one value into a field of type T; specialised below.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr const char* kType = "string";
  static Error Decode(od::value& v, std::string& out, const DecodeContext& ctx) {
    std::string_view raw = v.raw_json_token();
    std::string_view s;
    auto err = v.get_string().get(s);
    if (err == simdjson::INCORRECT_TYPE) return detail::TypeError(v, ctx, kType);
    if (err) return detail::UnescapeToken(raw, out);
    out.assign(s);
    return nullptr;
  }
  static void Encode(const std::string& s, Writer& w) { w.String(s); }
};

// A text borrows from the body when the context allows and the string has no escapes (its
// unescaped bytes are then exactly the bytes between its quotes); otherwise it owns a copy.
template <>
struct Codec<Text> {
  static constexpr const char* kType = "string";
  static Error Decode(od::value& v, Text& out, const DecodeContext& ctx) {
    std::string_view raw = v.raw_json_token();
    std::string_view s;
    auto err = v.get_string().get(s);
    if (err == simdjson::INCORRECT_TYPE) return detail::TypeError(v, ctx, kType);
    if (err) {
      std::string own;
      if (Error e = detail::UnescapeToken(raw, own)) return e;
      out = Text(own);
      return nullptr;
    }
    // No backslash before the closing quote: the bytes between the quotes are the string.
    if (ctx.borrow && raw.size() > s.size() + 1 && raw[0] == '"' && raw[s.size() + 1] == '"' &&
        std::memchr(raw.data() + 1, '\\', s.size()) == nullptr) {
      out = Text::Borrow(raw.substr(1, s.size()));
    } else {
      out = Text(s);
    }
    return nullptr;
  }
  static void Encode(const Text& s, Writer& w) { w.String(s.view()); }
};

template <>
struct Codec<int64_t> {
  static constexpr const char* kType = "int64";
  static Error Decode(od::value& v, int64_t& out, const DecodeContext& ctx) {
    if (v.get_int64().get(out)) return detail::TypeError(v, ctx, kType);
    return nullptr;
  }
  static void Encode(const int64_t& n, Writer& w) { w.Int(n); }
};

template <>
struct Codec<bool> {
  static constexpr const char* kType = "bool";
  static Error Decode(od::value& v, bool& out, const DecodeContext& ctx) {
    if (v.get_bool().get(out)) return detail::TypeError(v, ctx, kType);
    return nullptr;
  }
  static void Encode(const bool& b, Writer& w) { w.Bool(b); }
};

template <>
struct Codec<float> {
  static constexpr const char* kType = "float32";
  static Error Decode(od::value& v, float& out, const DecodeContext& ctx) {
    double d;
    if (v.get_double().get(d) || std::fabs(d) > std::numeric_limits<float>::max())
      return detail::TypeError(v, ctx, kType);
    out = static_cast<float>(d);
    return nullptr;
  }
  static void Encode(const float& f, Writer& w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    w.Raw(buf);
  }
};

template <>
struct Codec<RawJson> {
  static constexpr const char* kType = "any";
  // Kept as its exact text once the grammar accepts it: the tool does not read it, so a
  // number of any size or a lone surrogate escape is fine.
  static Error Decode(od::value& v, RawJson& out, const DecodeContext&) {
    if (detail::IsNull(v)) {
      out.text.clear();
      return nullptr;
    }
    std::string_view raw;
    if (Error e = detail::RawValue(v, raw)) return e;
    if (detail::FindSyntaxFault(raw)) return detail::SyntaxError(simdjson::TAPE_ERROR);
    out.text.assign(raw);
    return nullptr;
  }
  static void Encode(const RawJson& r, Writer& w) {
    if (r.empty()) w.Null();
    else w.Raw(r.text);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr const char* kType = "array";
  static Error Decode(od::value& v, std::vector<T>& out, const DecodeContext& ctx) {
    od::array arr;
    if (v.get_array().get(arr)) return detail::TypeError(v, ctx, kType);
    out.clear();
    // Counting first (a quick walk over the index, after which the array starts again) spares
    // the growth steps: one allocation per list instead of one per doubling.
    // A count that fails has met invalid JSON, which must not pass as an empty list.
    size_t count = 0;
    if (auto err = arr.count_elements().get(count)) return detail::SyntaxError(err);
    out.reserve(count);
    for (auto item : arr) {
      od::value element;
      if (auto err = item.get(element)) return detail::SyntaxError(err);
      T& slot = out.emplace_back();
      if (detail::IsNull(element)) continue;
      if (Error e = Codec<T>::Decode(element, slot, ctx)) return e;
    }
    return nullptr;
  }
  static void Encode(const std::vector<T>& list, Writer& w) {
    w.BeginArray();
    for (const auto& item : list) Codec<T>::Encode(item, w);
    w.EndArray();
  }
};

// A value that may be absent: null or a missing key leave it empty, and it is written as null.
template <class T>
struct Codec<std::optional<T>> {
  static constexpr const char* kType = Codec<T>::kType;
  static Error Decode(od::value& v, std::optional<T>& out, const DecodeContext& ctx) {
    out.emplace();
    return Codec<T>::Decode(v, *out, ctx);
  }
  static void Encode(const std::optional<T>& o, Writer& w) {
    if (o) Codec<T>::Encode(*o, w);
    else w.Null();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr const char* kType = "map";
  static Error Decode(od::value& v, std::map<std::string, T>& out, const DecodeContext& ctx) {
    od::object obj;
    if (v.get_object().get(obj)) return detail::TypeError(v, ctx, kType);
    out.clear();
    std::string buf;
    for (auto member : obj) {
      od::field field;
      if (auto err = std::move(member).get(field)) return detail::SyntaxError(err);
      std::string_view key;
      if (Error e = detail::FieldKey(field, buf, key)) return e;
      T& slot = out[std::string(key)];
      slot = T{};
      od::value element = field.value();
      if (detail::IsNull(element)) continue;
      if (Error e = Codec<T>::Decode(element, slot, ctx)) return e;
    }
    return nullptr;
  }
  static void Encode(const std::map<std::string, T>& m, Writer& w) {
    w.BeginObject();
    for (const auto& [k, item] : m) {
      w.Key(k);
      Codec<T>::Encode(item, w);
    }
    w.EndObject();
  }
};

template <HasSchema R>
struct Codec<R> {
  static constexpr const char* kType = "object";
  static Error Decode(od::value& v, R& out, const DecodeContext& outer) {
    const Schema<R>& schema = R::Schema();
    od::object obj;
    if (v.get_object().get(obj)) return detail::TypeError(v, outer, schema.name);
    DecodeContext ctx = outer;
    ctx.record = schema.name;
    ctx.key = "";
    if constexpr (KeepsBody<R>) {
      if (outer.body) {
        out.body = *outer.body;
        ctx.borrow = true;
      }
    }
    std::string buf;
    for (auto member : obj) {
      od::field field;
      if (auto err = std::move(member).get(field)) return detail::SyntaxError(err);
      std::string_view key;
      if (Error e = detail::FieldKey(field, buf, key)) return e;
      const FieldDef<R>* match = nullptr;
      for (const auto& f : schema.fields)
        if (key.size() == f.key_length && std::memcmp(key.data(), f.key, f.key_length) == 0) {
          match = &f;
          break;
        }
      if (!match) {
        for (const auto& f : schema.fields)
          if (EqualFoldAscii(key, f.key)) {
            match = &f;
            break;
          }
      }
      od::value value = field.value();
      if (!match) {
        if (Error e = detail::Validate(value)) return e;
        continue;
      }
      if (detail::IsNull(value)) {
        match->clear(out);
        continue;
      }
      ctx.key = match->key;
      if (Error e = match->decode(out, value, ctx)) return e;
    }
    return nullptr;
  }
  static void Encode(const R& r, Writer& w) {
    w.BeginObject();
    for (const auto& f : R::Schema().fields) {
      w.Key(f.key);
      f.encode(r, w);
    }
    w.EndObject();
  }

  static bool EqualFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
      if (x != y) return false;
    }
    return true;
  }
};

namespace detail {

// Decodes one value from its own text: the text is copied inside brackets so that scalars,
// objects and arrays alike are read as the element of a small array. Nothing borrows from
// that copy.
template <class T>
Error DecodeSpanAsElement(T& out, Span span, const DecodeContext& outer) {
  DecodeContext ctx = outer;
  ctx.body = nullptr;
  ctx.borrow = false;
  std::string wrapped;
  wrapped.reserve(span.size + 2 + simdjson::SIMDJSON_PADDING);
  wrapped.push_back('[');
  wrapped.append(span.data, span.size);
  wrapped.push_back(']');
  simdjson::padded_string padded(wrapped);
  od::document doc;
  if (auto err = PieceParser().iterate(padded).get(doc)) return SyntaxError(err);
  od::array arr;
  if (auto err = doc.get_array().get(arr)) return SyntaxError(err);
  // Exactly one value: the span of a scalar runs to the next comma or bracket, so "1:2" or
  // "null x" reach here whole and must not pass as their first token.
  bool seen = false;
  for (auto item : arr) {
    if (seen) return SyntaxError(simdjson::TAPE_ERROR);
    seen = true;
    od::value v;
    if (auto err = item.get(v)) return SyntaxError(err);
    if (IsNull(v)) {
      out = T{};
      continue;
    }
    if (Error e = Codec<T>::Decode(v, out, ctx)) return e;
  }
  return seen ? nullptr : SyntaxError(simdjson::TAPE_ERROR);
}

// Decodes an object value in place from the big buffer with the per-thread parser.
template <class T>
Error DecodeObjectInPlace(T& out, Span span, const DecodeContext& ctx) {
  od::document doc;
  if (auto err = PieceParser().iterate(span.data, span.size, span.capacity).get(doc)) return SyntaxError(err);
  od::value v;
  if (auto err = doc.get_value().get(v)) return SyntaxError(err);
  if (Error e = Codec<T>::Decode(v, out, ctx)) return e;
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return SyntaxError(simdjson::TRAILING_CONTENT);
  return nullptr;
}

template <class T>
struct SpanCodec {
  static Error Decode(T& out, Span span, const DecodeContext& ctx) { return DecodeSpanAsElement(out, span, ctx); }
};

// The spans of the elements of the JSON array in `span`, found by matching brackets and
// strings only; an error when the array is not closed or not separated by commas.
Error ArrayElements(Span span, std::vector<Span>& elements);

// How many threads decode a list of `count` large-document elements: the machine's cores,
// but never more than one per few thousand elements, because starting a thread costs more
// than decoding a short list.
unsigned ListDecodeThreads(size_t count);

// A list of records: each element is parsed on its own, so no index of the whole list is
// built, and slices of the list are decoded on several threads at once.
template <HasSchema T>
struct SpanCodec<std::vector<T>> {
  static Error Decode(std::vector<T>& out, Span span, const DecodeContext& ctx) {
    out.clear();
    size_t pos = SkipSpace(span.data, span.size, 0);
    if (pos >= span.size || span.data[pos] != '[') return DecodeSpanAsElement(out, span, ctx);
    std::vector<Span> elements;
    if (Error e = ArrayElements(span, elements)) return e;
    out.resize(elements.size());
    unsigned threads = ListDecodeThreads(elements.size());
    // Each slice keeps its own errors; the list's are those of the first slice that has one,
    // which are the ones a decoding from the start would have met first.
    std::vector<Error> syntax(threads), type(threads);
    TaskGroup(threads).ForEach(threads, [&](size_t slice) {
      DecodeContext own = ctx;
      own.first_type_error = &type[slice];
      size_t from = elements.size() * slice / threads, to = elements.size() * (slice + 1) / threads;
      for (size_t i = from; i < to && !syntax[slice]; ++i) {
        const Span& element = elements[i];
        syntax[slice] = element.data[0] == '{' ? DecodeObjectInPlace(out[i], element, own)
                                               : DecodeSpanAsElement(out[i], element, own);
      }
    });
    for (unsigned slice = 0; slice < threads; ++slice) {
      if (type[slice] && ctx.first_type_error && !*ctx.first_type_error) *ctx.first_type_error = type[slice];
      if (syntax[slice]) return syntax[slice];
    }
    return nullptr;
  }
};

}  // namespace detail

// One field of a record: its JSON key and its member.
template <class R, class T>
FieldDef<R> Field(const char* key, T R::*member) {
  return FieldDef<R>{
      key,
      std::strlen(key),
      [member](R& r, od::value& v, const DecodeContext& ctx) {
        r.*member = T{};
        return Codec<T>::Decode(v, r.*member, ctx);
      },
      [member](R& r) { r.*member = T{}; },
      [member](const R& r, Writer& w) { Codec<T>::Encode(r.*member, w); },
      [member](R& r, Span span, const DecodeContext& ctx) {
        r.*member = T{};
        return detail::SpanCodec<T>::Decode(r.*member, span, ctx);
      },
  };
}

// The fields of an embedded record, whose keys stand directly in the outer record's object.
template <class Outer, class Inner>
std::vector<FieldDef<Outer>> Embedded(Inner Outer::*member) {
  std::vector<FieldDef<Outer>> fields;
  for (const FieldDef<Inner>& f : Inner::Schema().fields) {
    fields.push_back(FieldDef<Outer>{
        f.key,
        f.key_length,
        [member, decode = f.decode](Outer& r, od::value& v, const DecodeContext& ctx) {
          return decode(r.*member, v, ctx);
        },
        [member, clear = f.clear](Outer& r) { clear(r.*member); },
        [member, encode = f.encode](const Outer& r, Writer& w) { encode(r.*member, w); },
        [member, span = f.decode_span](Outer& r, Span text, const DecodeContext& ctx) {
          return span(r.*member, text, ctx);
        },
    });
  }
  return fields;
}

// Documents from this size on are decoded member by member (and lists element by element),
// so that no index of the whole document is ever built: a gigabyte answer would otherwise
// need several more gigabytes of parser memory.
inline constexpr size_t kLargeDocument = size_t{8} << 20;

namespace detail {

// Reads the key string at text[pos] (a quoted JSON string) into `key`; returns the position
// after it, or npos.
size_t ReadKey(const char* text, size_t size, size_t pos, std::string& key);

template <class R>
Error DecodeLargeRecord(const char* data, size_t size, size_t capacity, R& out, DecodeContext& ctx) {
  const Schema<R>& schema = R::Schema();
  if constexpr (KeepsBody<R>) {
    if (ctx.body) {
      out.body = *ctx.body;
      ctx.borrow = true;
    }
  }
  size_t pos = SkipSpace(data, size, 0);  // at the '{' (the caller has seen it)
  pos = SkipSpace(data, size, pos + 1);
  bool first = true;
  std::string key;
  while (pos < size) {
    if (data[pos] == '}' && first) break;
    pos = ReadKey(data, size, pos, key);
    if (pos == std::string::npos) return SyntaxError(simdjson::STRING_ERROR);
    pos = SkipSpace(data, size, pos);
    if (pos >= size || data[pos] != ':') return SyntaxError(simdjson::TAPE_ERROR);
    size_t start = 0;
    size_t end = ScanValue(data, size, pos + 1, start);
    if (end == std::string::npos || end == start) return SyntaxError(simdjson::TAPE_ERROR);
    Span value{data + start, end - start, capacity - start};
    const FieldDef<R>* match = nullptr;
    for (const auto& f : schema.fields)
      if (key.size() == f.key_length && std::memcmp(key.data(), f.key, f.key_length) == 0) match = &f;
    if (!match)
      for (const auto& f : schema.fields)
        if (Codec<R>::EqualFoldAscii(key, f.key)) {
          match = &f;
          break;
        }
    if (match) {
      bool is_null = end - start == 4 && std::string_view(value.data, 4) == "null";
      ctx.key = match->key;
      if (is_null) match->clear(out);
      else if (Error e = match->decode_span(out, value, ctx)) return e;
    } else if (FindSyntaxFault(std::string_view(value.data, value.size))) {
      return SyntaxError(simdjson::TAPE_ERROR);
    }
    first = false;
    pos = SkipSpace(data, size, end);
    if (pos < size && data[pos] == ',') {
      pos = SkipSpace(data, size, pos + 1);
      continue;
    }
    if (pos < size && data[pos] == '}') break;
    return SyntaxError(simdjson::TAPE_ERROR);
  }
  if (pos >= size) return SyntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
  pos = SkipSpace(data, size, pos + 1);
  if (pos != size) return NewError("json: invalid character after top-level value");
  return nullptr;
}

}  // namespace detail

namespace detail {

// The error of a document that nests deeper than kMaxDepth.
Error DepthError();
// The error of invalid JSON: the first fault of the whole text by the grammar, the same
// whichever decoder met which fault first; `found` when the grammar finds none.
Error Invalid(const char* data, size_t size, Error found);
// A document that is not an object where a record belongs: invalid JSON, the literal null
// (no error: an empty record) or a type error naming the record.
Error NotAnObject(const char* data, size_t size, const char* record);

}  // namespace detail

// Which decoder reads a record: the whole-document one below kLargeDocument and the piecewise
// one from there on, or one of them whatever the size (for tests that compare the two).
enum class DecodePath { BySize, Whole, Piecewise };

// Decodes JSON text held with at least simdjson's padding to spare after `size` bytes.
// `body`, when given, is the buffer holding `data`, which records that keep it may borrow from.
template <class R>
Error DecodePadded(const char* data, size_t size, size_t capacity, R& out,
                   const std::shared_ptr<const Buffer>* body = nullptr, DecodePath path = DecodePath::BySize) {
  out = R{};
  // Before any parser walks the text: recursion over it is then bounded.
  if (detail::NestsDeeperThan(data, size, detail::kMaxDepth)) return detail::DepthError();
  if constexpr (HasSchema<R>) {
    size_t first = detail::SkipSpace(data, size, 0);
    if (first == size || data[first] != '{') return detail::NotAnObject(data, size, R::Schema().name);
    if (path == DecodePath::Piecewise || (path == DecodePath::BySize && size >= kLargeDocument)) {
      Error type_error;
      DecodeContext ctx{R::Schema().name, "", &type_error, body};
      if (Error e = detail::DecodeLargeRecord(data, size, capacity, out, ctx)) {
        out = R{};
        return detail::Invalid(data, size, e);
      }
      return type_error;
    }
  }
  Error type_error;
  DecodeContext ctx{"", "", &type_error, body};
  if constexpr (HasSchema<R>) ctx.record = R::Schema().name;
  auto invalid = [&](Error e) {
    out = R{};
    return detail::Invalid(data, size, e);
  };
  od::parser parser;
  od::document doc;
  if (auto err = parser.iterate(data, size, capacity).get(doc)) return invalid(detail::SyntaxError(err));
  od::json_type type;
  if (auto err = doc.type().get(type)) return invalid(detail::SyntaxError(err));
  if (type == od::json_type::null) {
    bool is_null = false;
    if (doc.is_null().get(is_null) || !is_null) return invalid(detail::SyntaxError(simdjson::N_ATOM_ERROR));
  } else if (type == od::json_type::object || type == od::json_type::array) {
    od::value root;
    if (auto err = doc.get_value().get(root)) return invalid(detail::SyntaxError(err));
    if (Error e = Codec<R>::Decode(root, out, ctx)) return invalid(e);
  } else {
    // A lone scalar where a value of another kind belongs: the type error, after checking it.
    std::string_view token = doc.raw_json_token().value_unsafe();
    if (detail::FindSyntaxFault(token)) return invalid(detail::SyntaxError(simdjson::TAPE_ERROR));
    return NewError(std::string("json: cannot decode ") + detail::JsonTypeName(type) +
                    " into value of type " + ctx.record);
  }
  // Past the root value only the end may follow.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
    return invalid(NewError("json: invalid character after top-level value"));
  return type_error;
}

// Decodes a buffer in place (its padding spares the copy).
template <class R>
Error Decode(const Buffer& body, R& out) {
  if (body.spare() >= simdjson::SIMDJSON_PADDING)
    return DecodePadded(body.data(), body.size(), body.size() + body.spare(), out);
  simdjson::padded_string copy(body.view());
  return DecodePadded(copy.data(), copy.size(), copy.size() + simdjson::SIMDJSON_PADDING, out);
}

// Decodes a body that the records may keep alive: the texts of a record that holds `body`
// point into it instead of copying.
template <class R>
Error DecodeShared(const std::shared_ptr<const Buffer>& body, R& out) {
  if (body->spare() < simdjson::SIMDJSON_PADDING) return Decode(*body, out);
  return DecodePadded(body->data(), body->size(), body->size() + body->spare(), out, &body);
}

// Decodes text (copied once into a padded buffer).
template <class R>
Error DecodeText(std::string_view text, R& out, DecodePath path = DecodePath::BySize) {
  simdjson::padded_string copy(text);
  return DecodePadded(copy.data(), copy.size(), copy.size() + simdjson::SIMDJSON_PADDING, out, nullptr, path);
}

// The compact JSON of a record.
template <class R>
std::string EncodeRecord(const R& r) {
  Writer w;
  Codec<R>::Encode(r, w);
  return w.Take();
}

}  // namespace tarnwick::platform::json
