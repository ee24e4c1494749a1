#include "platform/json/value_decoder.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/json/field_rules.h"

namespace tarnwick::platform::json::detail {

const char* JsonTypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

bool IsNullToken(od::value& v) {
  std::string_view token = v.raw_json_token();
  return token.size() >= 4 && token.substr(0, 4) == "null" &&
         SkipSpace(token.data(), token.size(), 4) == token.size();
}

namespace {

// The exact JSON text of a value (without the white space after it), stepping over it.
Error RawValue(od::value& v, std::string_view& raw) {
  od::json_type type;
  if (auto err = v.type().get(type)) return SyntaxError(err);
  simdjson::error_code err = simdjson::SUCCESS;
  if (type == od::json_type::object) {
    od::object obj;
    err = v.get_object().get(obj);
    if (!err) err = obj.raw_json().get(raw);
  } else if (type == od::json_type::array) {
    od::array arr;
    err = v.get_array().get(arr);
    if (!err) err = arr.raw_json().get(raw);
  } else {
    raw = v.raw_json_token();  // a scalar token; it may carry white space after it
    // A string must be stepped over here: left for the parser to skip, a string followed by
    // a colon would pass for a key and the members after it would be skipped unchecked.
    if (type == od::json_type::string) {
      od::raw_json_string ignored;
      err = v.get_raw_json_string().get(ignored);
    }
  }
  if (err) return SyntaxError(err);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  return nullptr;
}

// Checks a value the decoder does not read by the JSON grammar alone, and steps over it: no
// recursion however deep the value nests, and no refusal of what the tool would never read
// (a number out of any range, a lone surrogate).
Error Validate(od::value v) {
  std::string_view raw;
  if (Error e = RawValue(v, raw)) return e;
  if (FindSyntaxFault(raw)) return SyntaxError(simdjson::TAPE_ERROR);
  return nullptr;
}

// Keeps the first type error and steps over the value; only invalid JSON is returned.
Error TypeError(od::value& v, const DecodeContext& ctx, const char* want) {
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

// A string token that simdjson would not unescape (a lone surrogate escape): unescaped here,
// the surrogate replaced by U+FFFD.
Error UnescapeToken(std::string_view raw, std::string& out) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"' || FindSyntaxFault(raw) ||
      !Unescape(raw.substr(1, raw.size() - 2), out))
    return SyntaxError(simdjson::STRING_ERROR);
  return nullptr;
}

// The on-demand parser's values as the field rules ask for them (see field_rules.h). Each value
// is read from its text where it stands, so every value is known exactly; invalid JSON is met
// as the walk goes and stops it with the parser's error.
struct OnDemandSource {
  using Value = od::value&;
  using Array = od::array;
  using Object = od::object;
  using Key = od::field;
  using KeyScratch = std::string;  // a key with escapes, unescaped
  using Stop = Error;

  static bool IsNull(od::value& v) { return detail::IsNull(v); }
  static Error Mismatch(od::value& v, const DecodeContext& ctx, const char* want) { return TypeError(v, ctx, want); }

  static bool Int64(od::value& v, int64_t& n) { return !v.get_int64().get(n); }
  static bool Bool(od::value& v, bool& b) { return !v.get_bool().get(b); }
  static bool Number(od::value& v, double& d) { return !v.get_double().get(d); }
  static Error ExactZero(od::value&) { return nullptr; }  // read from its text, sign and all

  static Found String(od::value& v, StringValue& s, bool text) {
    s.raw = v.raw_json_token();  // before the string is read: reading steps past it
    if (!text && !s.raw.empty() && s.raw[0] == '"') {
      // One without escapes needs no unescaping: the parser has found it whole and valid UTF-8,
      // and only steps over it (a listing checks some twenty strings per model).
      bool escaped = false;
      (void)StringBodyLength(s.raw.data() + 1, escaped);  // the text is padded past the closing quote
      od::raw_json_string ignored;
      if (!escaped && !v.get_raw_json_string().get(ignored)) return Found::Value;
    }
    auto err = v.get_string().get(s.text);
    if (err == simdjson::INCORRECT_TYPE) return Found::OtherType;
    return err ? Found::Escapes : Found::Value;
  }
  static Error Unescape(const StringValue& s, std::string& out) { return UnescapeToken(s.raw, out); }
  // No backslash before the closing quote: the bytes between the quotes are the string.
  static bool InBody(const StringValue& s, std::string_view& bytes) {
    const size_t n = s.text.size();
    if (s.raw.size() <= n + 1 || s.raw[0] != '"' || s.raw[n + 1] != '"' || std::memchr(s.raw.data() + 1, '\\', n))
      return false;
    bytes = s.raw.substr(1, n);
    return true;
  }
  static Error Borrowing() { return nullptr; }  // its tokens lie in the body

  static Error ExactText(od::value& v, std::string& out) {
    std::string_view raw;
    if (Error e = RawValue(v, raw)) return e;
    if (FindSyntaxFault(raw)) return SyntaxError(simdjson::TAPE_ERROR);
    out.assign(raw);
    return nullptr;
  }
  static Error Skip(od::value& v) { return Validate(v); }

  static bool GetArray(od::value& v, od::array& arr) { return !v.get_array().get(arr); }
  // A quick walk over the index, after which the array starts again.
  static Error Count(od::array& arr, size_t& count) {
    if (auto err = arr.count_elements().get(count)) return SyntaxError(err);
    return nullptr;
  }
  template <class F>
  static Error ForEachElement(od::array& arr, F&& f) {
    for (auto item : arr) {
      if (auto err = item.error()) return SyntaxError(err);
      if (Error e = f(item.value_unsafe())) return e;
    }
    return nullptr;
  }

  static bool GetObject(od::value& v, od::object& obj) { return !v.get_object().get(obj); }
  template <class F>
  static Error ForEachMember(od::object& obj, F&& f) {
    for (auto member : obj) {
      if (auto err = member.error()) return SyntaxError(err);
      // In place: a copy out costs a stalled load per member.
      od::field& field = member.value_unsafe();
      if (Error e = f(field, field.value())) return e;
    }
    return nullptr;
  }
  // Compared in place: the text is padded past any key this long.
  static bool KeyIs(od::field& field, const RecordTable& table, size_t at) {
    const FieldEntry* f = table.fields[at];
    const char* raw = field.key().raw();
    if (f->key_length < RecordTable::kQuotedKey)
      return BytesAre(raw, table.quoted_keys[at].data(), f->key_length + 1);  // the key and its quote
    return f->key_length < simdjson::SIMDJSON_PADDING && std::memcmp(raw, f->key, f->key_length) == 0 &&
           raw[f->key_length] == '"';
  }
  static Error KeyText(od::field& field, std::string& scratch, std::string_view& key) {
    // The parser has found the closing quote of every string, and the text is padded.
    const char* body = field.key().raw();
    bool escaped = false;
    key = std::string_view(body, StringBodyLength(body, escaped));
    if (!escaped) return nullptr;
    if (!json::detail::Unescape(key, scratch)) return SyntaxError(simdjson::STRING_ERROR);
    key = scratch;
    return nullptr;
  }
};

}  // namespace

Error DecodeValue(const ValueCodec& codec, od::value& v, void* out, const DecodeContext& ctx) {
  return FieldRules<OnDemandSource>::Read<true>(codec, v, out, ctx);
}

}  // namespace tarnwick::platform::json::detail
